/*
 * Controls of the two fault shims: fail_alloc (heap) and fail_io (file system calls). Both count
 * only while armed, so the test framework's own work between the library calls never counts.
 * Programs linked against a shim call these directly; a program that gets a shim through
 * LD_PRELOAD finds them with dlsym(RTLD_DEFAULT, name).
 */
#ifndef ZAV_FAULT_CONTROL_H
#define ZAV_FAULT_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a fault repeats: only the Nth counted call, or every counted call from the Nth on. */
enum zav_fault_repeat { ZAV_FAULT_ONCE = 0, ZAV_FAULT_FROM_N_ON = 1 };

/* ---- fail_alloc ---- */

/* Counts malloc, calloc, realloc, the aligned forms (and so operator new) and anonymous mmap from
 * now on and makes the Nth fail (returns null, or MAP_FAILED); fail_at 0 only counts and tracks.
 * Resets every counter. */
void zav_fault_alloc_arm(long fail_at, int repeat);
void zav_fault_alloc_disarm(void);
/* Allocations counted, and failures injected, since the last arm. */
long zav_fault_alloc_calls(void);
long zav_fault_alloc_injected(void);
/* Blocks allocated while armed and not freed yet (frees are matched even after disarming). */
long zav_fault_alloc_outstanding(void);
/* Of those, the anonymous mappings of exactly length bytes. */
long zav_fault_alloc_outstanding_mappings(size_t length);

/* Secrets: every block freed and every mapping unmapped while watching is searched, before it is
 * released, for each 8-byte group of each registered secret. */
void zav_fault_secret_add(const uint8_t* secret, size_t size);
void zav_fault_secret_watch(int on);
/* Freed blocks that held a secret group, and the size of the last such block. */
long zav_fault_secret_hits(void);
size_t zav_fault_secret_last_block_size(void);

/* ---- fail_io ---- */

/* The calls fail_io can fault, as a bit mask. Path calls count when a path lies under the
 * armed prefix; descriptor calls count on descriptors opened under it while armed. */
enum zav_fault_io_call {
  ZAV_IO_OPEN = 1 << 0, /* open, open64, openat */
  ZAV_IO_READ = 1 << 1,
  ZAV_IO_WRITE = 1 << 2,
  ZAV_IO_FSYNC = 1 << 3,
  ZAV_IO_CLOSE = 1 << 4,  /* the descriptor is released first, as Linux always does */
  ZAV_IO_RENAME = 1 << 5, /* rename, renameat, renameat2, and linkat, which names an unnamed file */
  ZAV_IO_UNLINK = 1 << 6,
  ZAV_IO_LSEEK = 1 << 7,
  ZAV_IO_FSTAT = 1 << 8, /* fstat, fstatfs */
  ZAV_IO_FCHMOD = 1 << 9,
  ZAV_IO_STAT = 1 << 10, /* stat, lstat, fstatat, statx, statfs, faccessat, readlink, readlinkat */
  ZAV_IO_TRUNCATE = 1 << 11, /* ftruncate */
  ZAV_IO_FCHOWN = 1 << 12,
  ZAV_IO_SYNCFS = 1 << 13,
  ZAV_IO_FCNTL = 1 << 14, /* a duplicate (F_DUPFD) of a watched descriptor is watched too */
  ZAV_IO_ALL = (1 << 15) - 1
};

/* What happens at a faulted call. */
enum zav_fault_io_action {
  ZAV_IO_FAIL = 0,        /* return -1 with the given errno, doing nothing */
  ZAV_IO_SHORT = 1,       /* read or write: transfer at most one byte; other calls as FAIL */
  ZAV_IO_KILL_BEFORE = 2, /* SIGKILL before the call runs */
  ZAV_IO_KILL_AFTER = 3   /* SIGKILL right after the call returns */
};

/* The kind of descriptor a fault hit, for the last injected fault. */
enum zav_fault_io_target {
  ZAV_IO_TARGET_PATH = 0,      /* a path call */
  ZAV_IO_TARGET_INPUT = 1,     /* opened read-only */
  ZAV_IO_TARGET_OUTPUT = 2,    /* created new (O_EXCL, O_TMPFILE) or truncated for writing */
  ZAV_IO_TARGET_DIRECTORY = 3, /* a directory */
  ZAV_IO_TARGET_WRITABLE = 4,  /* opened for writing with neither: the existing target */
  ZAV_IO_TARGET_DUPLICATE = 5  /* a duplicate (F_DUPFD) of a watched descriptor */
};

void zav_fault_io_arm(const char* prefix, unsigned calls, long fail_at, int repeat, int action,
                      int error);
void zav_fault_io_disarm(void);
long zav_fault_io_calls(void);
long zav_fault_io_injected(void);
/* The call (one ZAV_IO_* bit) and target of the last injected fault; 0 and 0 when none. */
unsigned zav_fault_io_last_call(void);
int zav_fault_io_last_target(void);
/* The calls (ZAV_IO_* bits) faulted on one kind of target since the last arm. */
unsigned zav_fault_io_faulted_calls(int target);

#ifdef __cplusplus
}
#endif

#endif /* ZAV_FAULT_CONTROL_H */
