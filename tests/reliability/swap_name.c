/*
 * A preloaded shim that changes what a name refers to at one exact moment: just before the Nth
 * open of $ZAV_SWAP_PATH (the path string as the caller passes it; a value without '/' matches
 * any path whose last component it is, so that an open of one component relative to a directory
 * descriptor counts too), it renames $ZAV_SWAP_WITH over $ZAV_SWAP_REPLACED (by default
 * $ZAV_SWAP_PATH), once; with ZAV_SWAP_EXCHANGE=1 the two names are exchanged instead, so that a
 * directory can change places with a link. A writer that looked at the name first, or a reader
 * that opens a file twice, then meets a different file than the one it looked at.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "libc_symbols.h"

#define EXPORT __attribute__((visibility("default")))

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

static long opens_seen = 0;

static int Matches(const char* path, const char* watched) {
  if (strcmp(path, watched) == 0) return 1;
  if (strchr(watched, '/') != NULL) return 0;
  const char* slash = strrchr(path, '/');
  return slash != NULL && strcmp(slash + 1, watched) == 0;
}

static void MaybeSwap(const char* path) {
  const char* watched = getenv("ZAV_SWAP_PATH");
  const char* with = getenv("ZAV_SWAP_WITH");
  const char* at = getenv("ZAV_SWAP_AT");
  const char* replaced = getenv("ZAV_SWAP_REPLACED");
  const char* exchange = getenv("ZAV_SWAP_EXCHANGE");
  if (watched == NULL || with == NULL || at == NULL || path == NULL) return;
  if (!Matches(path, watched)) return;
  if (++opens_seen != strtol(at, NULL, 10)) return;
  if (replaced == NULL) replaced = watched;
  if (exchange != NULL && strcmp(exchange, "1") == 0) {
    renameat2(AT_FDCWD, with, AT_FDCWD, replaced, RENAME_EXCHANGE);
  } else {
    rename(with, replaced);
  }
}

static mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

static int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  static OpenAtFn real_openat;
  if (real_openat == NULL) *(void**)(&real_openat) = dlsym(RTLD_NEXT, ZAV_OFFSET_SYMBOL(openat));
  MaybeSwap(path);
  return real_openat(dirfd, path, flags, mode);
}

EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAt(AT_FDCWD, path, flags, mode);
}
#endif

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAt(dirfd, path, flags, mode);
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAt(dirfd, path, flags, mode);
}
#endif
