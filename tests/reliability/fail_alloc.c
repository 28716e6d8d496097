/*
 * Heap fault shim: replaces the allocator's entry points (glibc supports replacing malloc from a
 * shared object), counts allocations while armed, makes the Nth fail, tracks the blocks handed
 * out while armed so a leak shows as an outstanding block, and searches freed blocks for secrets.
 * The real work is glibc's own __libc_* allocator, so nothing here can recurse into dlsym.
 * Anonymous mappings count as allocations too (mmap goes on to the C library's own, munmap straight
 * to the system call; glibc's allocator maps through its own internal entry, so its blocks are not
 * counted twice).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "fault_control.h"
#include "libc_symbols.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

#define EXPORT __attribute__((visibility("default")))

static int lock_word;
static void Lock(void) {
  while (__atomic_exchange_n(&lock_word, 1, __ATOMIC_ACQUIRE)) {
  }
}
static void Unlock(void) { __atomic_store_n(&lock_word, 0, __ATOMIC_RELEASE); }

static int armed;
static long fail_at;
static int repeat;
static long calls;
static long injected;

/* Open addressing over the addresses of blocks handed out while armed. */
#define kSlots (1u << 16)
#define kEmpty ((uintptr_t)0)
#define kRemoved ((uintptr_t)1)
static uintptr_t slots[kSlots];
static size_t mapping_lengths[kSlots]; /* 0 for a heap block */
static long outstanding;
static long tracking_lost; /* table full: the leak count would be wrong, so it reports that */

static size_t SlotOf(uintptr_t address) {
  return (size_t)((address >> 4) * 0x9E3779B97F4A7C15ull >> 48) & (kSlots - 1);
}

static void Track(void* block, size_t mapping_length) {
  uintptr_t address = (uintptr_t)block;
  size_t slot = SlotOf(address);
  for (size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    if (slots[slot] == kEmpty || slots[slot] == kRemoved) {
      slots[slot] = address;
      mapping_lengths[slot] = mapping_length;
      ++outstanding;
      return;
    }
  }
  ++tracking_lost;
}

static void Untrack(void* block) {
  if (outstanding == 0) return;
  uintptr_t address = (uintptr_t)block;
  size_t slot = SlotOf(address);
  for (size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    if (slots[slot] == kEmpty) return;
    if (slots[slot] == address) {
      slots[slot] = kRemoved;
      --outstanding;
      return;
    }
  }
}

/* True when this allocation is to fail. */
static int Counted(void) {
  if (!armed) return 0;
  ++calls;
  if (fail_at > 0 && (calls == fail_at || (repeat == ZAV_FAULT_FROM_N_ON && calls > fail_at))) {
    ++injected;
    return 1;
  }
  return 0;
}

/* ---- secrets ---- */

#define kMaxSecrets 8
#define kMaxSecretBytes 128
#define kGroupBytes 8
static uint8_t secrets[kMaxSecrets][kMaxSecretBytes];
static size_t secret_sizes[kMaxSecrets];
static int secret_count;
static int watching;
static long secret_hits;
static size_t secret_last_block_size;

static void ScanFreed(void* block) {
  if (!watching || block == NULL) return;
  size_t size = malloc_usable_size(block);
  for (int s = 0; s < secret_count; ++s) {
    for (size_t group = 0; group + kGroupBytes <= secret_sizes[s]; group += kGroupBytes) {
      if (memmem(block, size, secrets[s] + group, kGroupBytes) != NULL) {
        ++secret_hits;
        secret_last_block_size = size;
        return;
      }
    }
  }
}

/* A mapping may hold pages that cannot be read (a guard page), so it is copied out with
 * process_vm_readv, which reports them instead of faulting and needs no descriptor; a group cut
 * by a window is kept whole by the overlap between windows. */
static void ScanUnmapped(void* start, size_t length) {
  static uint8_t window[1 << 16];
  if (!watching || start == NULL) return;
  const size_t overlap = kGroupBytes - 1;
  for (size_t at = 0; at < length; at += sizeof window - overlap) {
    size_t want = length - at < sizeof window ? length - at : sizeof window;
    struct iovec local = {window, want};
    struct iovec remote = {(uint8_t*)start + at, want};
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got > 0) {
      for (int s = 0; s < secret_count; ++s) {
        for (size_t group = 0; group + kGroupBytes <= secret_sizes[s]; group += kGroupBytes) {
          if (memmem(window, (size_t)got, secrets[s] + group, kGroupBytes) != NULL) {
            ++secret_hits;
            secret_last_block_size = length;
            return;
          }
        }
      }
    }
    if (want < sizeof window) break;
  }
}

/* ---- the allocator's entry points ---- */

static void* Allocated(void* block) {
  if (block != NULL && armed) Track(block, 0);
  return block;
}

EXPORT void* malloc(size_t size) {
  Lock();
  int fail = Counted();
  void* block = fail ? NULL : Allocated(__libc_malloc(size));
  Unlock();
  if (fail) errno = ENOMEM;
  return block;
}

EXPORT void* calloc(size_t count, size_t size) {
  Lock();
  int fail = Counted();
  void* block = fail ? NULL : Allocated(__libc_calloc(count, size));
  Unlock();
  if (fail) errno = ENOMEM;
  return block;
}

EXPORT void* realloc(void* old, size_t size) {
  if (old == NULL) return malloc(size);
  Lock();
  int fail = Counted();
  void* block = NULL;
  if (!fail) {
    ScanFreed(old);
    block = __libc_realloc(old, size);
    if (block != NULL || size == 0) Untrack(old);
    if (block != NULL) Allocated(block);
  }
  Unlock();
  if (fail) errno = ENOMEM;
  return block;
}

EXPORT void* reallocarray(void* old, size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(old, total);
}

static void* Aligned(size_t alignment, size_t size) {
  Lock();
  int fail = Counted();
  void* block = fail ? NULL : Allocated(__libc_memalign(alignment, size));
  Unlock();
  if (fail) errno = ENOMEM;
  return block;
}

EXPORT int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = Aligned(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}

EXPORT void* aligned_alloc(size_t alignment, size_t size) { return Aligned(alignment, size); }
EXPORT void* memalign(size_t alignment, size_t size) { return Aligned(alignment, size); }
EXPORT void* valloc(size_t size) { return Aligned((size_t)sysconf(_SC_PAGESIZE), size); }

EXPORT void* pvalloc(size_t size) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return Aligned(page, (size + page - 1) / page * page);
}

EXPORT void free(void* block) {
  if (block == NULL) return;
  Lock();
  ScanFreed(block);
  Untrack(block);
  Unlock();
  __libc_free(block);
}

typedef void* (*MapFn)(void*, size_t, int, int, int, off_t);

/* The C library's mmap, not the system call: its arguments differ between processors (i386 and
 * 32-bit ARM count the offset in pages, s390x takes them in a block). Looked up before the lock
 * is taken, since dlsym may allocate. */
static void* Mapped(void* start, size_t length, int prot, int flags, int fd, off_t offset) {
  static MapFn real_mmap;
  if (real_mmap == NULL) *(void**)(&real_mmap) = dlsym(RTLD_NEXT, ZAV_OFFSET_SYMBOL(mmap));
  int anonymous = (flags & MAP_ANONYMOUS) != 0;
  Lock();
  int fail = anonymous && Counted();
  void* block = MAP_FAILED;
  if (!fail) {
    block = real_mmap(start, length, prot, flags, fd, offset);
    if (block != MAP_FAILED && anonymous && armed) Track(block, length);
  }
  Unlock();
  if (fail) errno = ENOMEM;
  return block;
}

EXPORT void* mmap(void* start, size_t length, int prot, int flags, int fd, off_t offset) {
  return Mapped(start, length, prot, flags, fd, offset);
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT void* mmap64(void* start, size_t length, int prot, int flags, int fd, off_t offset) {
  return Mapped(start, length, prot, flags, fd, offset);
}
#endif

EXPORT int munmap(void* start, size_t length) {
  Lock();
  ScanUnmapped(start, length);
  Untrack(start);
  Unlock();
  return (int)syscall(SYS_munmap, start, length);
}

/* ---- controls ---- */

EXPORT void zav_fault_alloc_arm(long n, int mode) {
  Lock();
  memset(slots, 0, sizeof slots);
  outstanding = 0;
  tracking_lost = 0;
  calls = 0;
  injected = 0;
  fail_at = n;
  repeat = mode;
  armed = 1;
  Unlock();
}

EXPORT void zav_fault_alloc_disarm(void) {
  Lock();
  armed = 0;
  Unlock();
}

EXPORT long zav_fault_alloc_calls(void) { return calls; }
EXPORT long zav_fault_alloc_injected(void) { return injected; }

EXPORT long zav_fault_alloc_outstanding(void) {
  /* A lost block is reported as outstanding: the count must never hide a leak. */
  return outstanding + tracking_lost;
}

EXPORT long zav_fault_alloc_outstanding_mappings(size_t length) {
  long count = 0;
  Lock();
  for (size_t slot = 0; slot < kSlots; ++slot) {
    if (slots[slot] != kEmpty && slots[slot] != kRemoved && mapping_lengths[slot] == length)
      ++count;
  }
  Unlock();
  return count;
}

EXPORT void zav_fault_secret_add(const uint8_t* secret, size_t size) {
  Lock();
  if (secret_count < kMaxSecrets) {
    if (size > kMaxSecretBytes) size = kMaxSecretBytes;
    memcpy(secrets[secret_count], secret, size);
    secret_sizes[secret_count] = size;
    ++secret_count;
  }
  Unlock();
}

EXPORT void zav_fault_secret_watch(int on) {
  Lock();
  watching = on;
  if (on) {
    secret_hits = 0;
    secret_last_block_size = 0;
  }
  Unlock();
}

EXPORT long zav_fault_secret_hits(void) { return secret_hits; }
EXPORT size_t zav_fault_secret_last_block_size(void) { return secret_last_block_size; }
