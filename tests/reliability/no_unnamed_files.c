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

#define EXPORT __attribute__((visibility("default")))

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

static mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_AT_CWD(name)                             \
  EXPORT int name(const char* path, int flags, ...) { \
    va_list args;                                     \
    va_start(args, flags);                            \
    mode_t mode = ModeArgument(flags, args);          \
    va_end(args);                                     \
    return OpenAt(AT_FDCWD, path, flags, mode);       \
  }

#define OPEN_AT(name)                                            \
  EXPORT int name(int dirfd, const char* path, int flags, ...) { \
    va_list args;                                                \
    va_start(args, flags);                                       \
    mode_t mode = ModeArgument(flags, args);                     \
    va_end(args);                                                \
    return OpenAt(dirfd, path, flags, mode);                     \
  }

OPEN_AT_CWD(open)
OPEN_AT(openat)
#ifdef ZAV_SEPARATE_64_NAMES
OPEN_AT_CWD(open64)
OPEN_AT(openat64)
#endif
