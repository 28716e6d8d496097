/* malloc and free of the test program, forwarding to glibc's own and copying watched blocks before
 * they are released, so that a test sees what a freed block still held. Nothing here allocates. */
#include "heap_recorder.h"

#include <string.h>

/* While recording, malloc notes each block of a watched size in live, and free copies its bytes
   into seen before releasing it. Stop adds the blocks still in live, so results are read after
   start and stop, in that order. */
void* __libc_malloc(size_t size);
void __libc_free(void* pointer);

static int recording;
static size_t watched_a;
static size_t watched_b;
static int overflowed;
static size_t failing_size; /* 0: none */

/* A NULL entry is a free slot, reused by later blocks; live_size runs parallel to it. */
static void* live[HEAP_RECORDER_MAX_BLOCKS];
static size_t live_size[HEAP_RECORDER_MAX_BLOCKS];
static struct heap_recorder_block seen[HEAP_RECORDER_MAX_BLOCKS];
static size_t seen_count;

static void keep(void* pointer, size_t size, int freed) {
  if (seen_count == HEAP_RECORDER_MAX_BLOCKS) {
    overflowed = 1;
    return;
  }
  seen[seen_count].size = size;
  seen[seen_count].freed = freed;
  /* Fits in bytes, because start leaves recording off when a watched size exceeds the limit. */
  memcpy(seen[seen_count].bytes, pointer, size);
  ++seen_count;
}

void* malloc(size_t size) {
  if (failing_size != 0 && size == failing_size) {
    /* Cleared before returning, so a retry of the same size succeeds. */
    failing_size = 0;
    return NULL;
  }
  void* pointer = __libc_malloc(size);
  if (pointer != NULL && recording && (size == watched_a || size == watched_b)) {
    size_t i = 0;
    while (i < HEAP_RECORDER_MAX_BLOCKS && live[i] != NULL) ++i;
    if (i == HEAP_RECORDER_MAX_BLOCKS) {
      overflowed = 1;
    } else {
      live[i] = pointer;
      live_size[i] = size;
    }
  }
  return pointer;
}

void free(void* pointer) {
  if (pointer != NULL && recording) {
    for (size_t i = 0; i < HEAP_RECORDER_MAX_BLOCKS; ++i) {
      if (live[i] == pointer) {
        /* Must precede __libc_free, which may overwrite the block's contents. */
        keep(pointer, live_size[i], 1);
        live[i] = NULL;
        break;
      }
    }
  }
  __libc_free(pointer);
}

void heap_recorder_start(size_t size_a, size_t size_b) {
  memset(live, 0, sizeof live);
  seen_count = 0;
  overflowed = size_a > HEAP_RECORDER_MAX_BYTES || size_b > HEAP_RECORDER_MAX_BYTES;
  watched_a = size_a;
  watched_b = size_b;
  /* A size of 113 sets overflowed and records nothing. */
  recording = !overflowed;
}

void heap_recorder_stop(void) {
  recording = 0;
  for (size_t i = 0; i < HEAP_RECORDER_MAX_BLOCKS; ++i) {
    if (live[i] != NULL) keep(live[i], live_size[i], 0);
    live[i] = NULL;
  }
}

/* Passing 0 disarms a failure that has not happened yet. */
void heap_recorder_fail_next(size_t size) { failing_size = size; }

const struct heap_recorder_block* heap_recorder_blocks(size_t* count, int* overflow) {
  *count = seen_count;
  *overflow = overflowed;
  /* Points to static storage that the next recording overwrites. */
  return seen;
}
