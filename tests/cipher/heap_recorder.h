/* Watches the heap blocks a program allocates and frees between start and stop, and keeps a copy of
 * the bytes each block of a watched size held at the moment it was freed (or at stop, if it was
 * never freed); can also make one allocation of a given size fail. Linking heap_recorder.c
 * replaces malloc and free for the whole program. */
#ifndef ZAV_TEST_HEAP_RECORDER_H
#define ZAV_TEST_HEAP_RECORDER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEAP_RECORDER_MAX_BYTES 112
#define HEAP_RECORDER_MAX_BLOCKS 64

struct heap_recorder_block {
  size_t size;
  int freed; /* 0: still allocated at heap_recorder_stop */
  unsigned char bytes[HEAP_RECORDER_MAX_BYTES];
};

/* Starts recording blocks whose size is size_a or size_b (at most HEAP_RECORDER_MAX_BYTES). */
void heap_recorder_start(size_t size_a, size_t size_b);
/* Stops recording; blocks still allocated are copied as they are now. */
void heap_recorder_stop(void);
/* Makes the next malloc of exactly `size` bytes fail, once, recording or not. */
void heap_recorder_fail_next(size_t size);
/* The blocks seen between start and stop; *overflow is set when some did not fit. */
const struct heap_recorder_block* heap_recorder_blocks(size_t* count, int* overflow);

#ifdef __cplusplus
}
#endif

#endif
