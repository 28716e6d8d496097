/*
 * The entry points through which a preloaded shim sees every open: open and openat (and, where
 * they are symbols of their own, open64 and openat64), each handing the call to the shim's own
 * function with its mode taken from the variable arguments only where the flags say one is there.
 * A shim includes this after it defines that function, then names it once:
 * ZAV_OPEN_ENTRY_POINTS(ShimOpenAt), with ShimOpenAt(int dirfd, const char* path, int flags,
 * mode_t mode).
 */
#ifndef ZAV_TESTS_RELIABILITY_OPEN_ENTRY_POINTS_H
#define ZAV_TESTS_RELIABILITY_OPEN_ENTRY_POINTS_H

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

#include "libc_symbols.h"

#define ZAV_OPEN_EXPORT __attribute__((visibility("default")))

static inline mode_t ZavOpenModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

#define ZAV_OPEN_AT_CWD(name, handler)                         \
  ZAV_OPEN_EXPORT int name(const char* path, int flags, ...) { \
    va_list args;                                              \
    va_start(args, flags);                                     \
    mode_t mode = ZavOpenModeArgument(flags, args);            \
    va_end(args);                                              \
    return handler(AT_FDCWD, path, flags, mode);               \
  }

#define ZAV_OPEN_AT(name, handler)                                        \
  ZAV_OPEN_EXPORT int name(int dirfd, const char* path, int flags, ...) { \
    va_list args;                                                         \
    va_start(args, flags);                                                \
    mode_t mode = ZavOpenModeArgument(flags, args);                       \
    va_end(args);                                                         \
    return handler(dirfd, path, flags, mode);                             \
  }

#ifdef ZAV_SEPARATE_64_NAMES
#define ZAV_OPEN_ENTRY_POINTS(handler) \
  ZAV_OPEN_AT_CWD(open, handler)       \
  ZAV_OPEN_AT(openat, handler)         \
  ZAV_OPEN_AT_CWD(open64, handler)     \
  ZAV_OPEN_AT(openat64, handler)
#else
#define ZAV_OPEN_ENTRY_POINTS(handler) \
  ZAV_OPEN_AT_CWD(open, handler)       \
  ZAV_OPEN_AT(openat, handler)
#endif

#endif
