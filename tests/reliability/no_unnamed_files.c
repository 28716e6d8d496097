/*
 * A preloaded shim for a file system without unnamed files: every open with O_TMPFILE fails with
 * EOPNOTSUPP, as it does on file systems that have no such files.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

#include "libc_symbols.h"
#include "open_entry_points.h"

typedef int (*OpenAtFn)(int, const char*, int, ...);

static int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  static OpenAtFn real_openat;
  if (real_openat == NULL) *(void**)(&real_openat) = dlsym(RTLD_NEXT, ZAV_OFFSET_SYMBOL(openat));
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real_openat(dirfd, path, flags, mode);
}

ZAV_OPEN_ENTRY_POINTS(OpenAt)
