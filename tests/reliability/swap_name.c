/*
 * A preloaded shim that changes what a name refers to at one exact moment: just before the Nth
 * open of $ZAV_SWAP_PATH (the path string as the caller passes it; a value without '/' matches
 * any path whose last component it is, so that an open of one component relative to a directory
 * descriptor counts too), it renames $ZAV_SWAP_WITH over $ZAV_SWAP_REPLACED (by default
 * $ZAV_SWAP_PATH), once; with ZAV_SWAP_EXCHANGE=1 the two names are exchanged instead, so that a
 * directory can change places with a link. A writer that looked at the name first, or a reader
 * that opens a file twice, then meets a different file than the one it looked at.
 *
 * With ZAV_SWAP_NAMED=1 every call that names the path counts, not only opens: stat, lstat,
 * fstatat, statx, faccessat, readlink, readlinkat, and the destination of rename, renameat,
 * renameat2 and linkat; so that a sweep over N reaches every moment between a writer's first look
 * at its target and the call that replaces it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

/* is_open: the call is an open; other calls count only with ZAV_SWAP_NAMED=1. */
static void MaybeSwapAt(const char* path, int is_open) {
  const char* watched = getenv("ZAV_SWAP_PATH");
  const char* with = getenv("ZAV_SWAP_WITH");
  const char* at = getenv("ZAV_SWAP_AT");
  const char* replaced = getenv("ZAV_SWAP_REPLACED");
  const char* exchange = getenv("ZAV_SWAP_EXCHANGE");
  const char* named = getenv("ZAV_SWAP_NAMED");
  if (watched == NULL || with == NULL || at == NULL || path == NULL) return;
  if (!is_open && (named == NULL || strcmp(named, "1") != 0)) return;
  if (!Matches(path, watched)) return;
  if (++opens_seen != strtol(at, NULL, 10)) return;
  if (replaced == NULL) replaced = watched;
  if (exchange != NULL && strcmp(exchange, "1") == 0) {
    renameat2(AT_FDCWD, with, AT_FDCWD, replaced, RENAME_EXCHANGE);
  } else {
    renameat2(AT_FDCWD, with, AT_FDCWD, replaced, 0);
  }
}

static void MaybeSwap(const char* path) { MaybeSwapAt(path, 1); }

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

/* ---- the other calls that name a path, counted with ZAV_SWAP_NAMED=1 ---- */

/* The next definition of name, looked up once, under the C library's symbol for it. */
#define REAL_SYMBOL(type, name, symbol) \
  static type real_##name;              \
  if (real_##name == NULL) *(void**)(&real_##name) = dlsym(RTLD_NEXT, symbol)
#define REAL(type, name) REAL_SYMBOL(type, name, #name)

typedef int (*StatFn)(const char*, struct stat*);
typedef int (*FstatAtFn)(int, const char*, struct stat*, int);
typedef int (*StatxFn)(int, const char*, int, unsigned, struct statx*);
typedef int (*FaccessAtFn)(int, const char*, int, int);
typedef ssize_t (*ReadlinkFn)(const char*, char*, size_t);
typedef ssize_t (*ReadlinkAtFn)(int, const char*, char*, size_t);
typedef int (*RenameFn)(const char*, const char*);
typedef int (*RenameAtFn)(int, const char*, int, const char*);
typedef int (*RenameAt2Fn)(int, const char*, int, const char*, unsigned);
typedef int (*LinkAtFn)(int, const char*, int, const char*, int);

EXPORT int stat(const char* path, struct stat* info) {
  REAL_SYMBOL(StatFn, stat, ZAV_STAT_SYMBOL(stat));
  MaybeSwapAt(path, 0);
  return real_stat(path, info);
}

EXPORT int lstat(const char* path, struct stat* info) {
  REAL_SYMBOL(StatFn, lstat, ZAV_STAT_SYMBOL(lstat));
  MaybeSwapAt(path, 0);
  return real_lstat(path, info);
}

EXPORT int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
  REAL_SYMBOL(FstatAtFn, fstatat, ZAV_STAT_SYMBOL(fstatat));
  MaybeSwapAt(path, 0);
  return real_fstatat(dirfd, path, info, flags);
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT int stat64(const char* path, struct stat64* info) { return stat(path, (struct stat*)info); }
EXPORT int lstat64(const char* path, struct stat64* info) {
  return lstat(path, (struct stat*)info);
}
EXPORT int fstatat64(int dirfd, const char* path, struct stat64* info, int flags) {
  return fstatat(dirfd, path, (struct stat*)info, flags);
}
#endif

EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* info) {
  REAL(StatxFn, statx);
  MaybeSwapAt(path, 0);
  return real_statx(dirfd, path, flags, mask, info);
}

EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
  REAL(FaccessAtFn, faccessat);
  MaybeSwapAt(path, 0);
  return real_faccessat(dirfd, path, mode, flags);
}

EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
  REAL(ReadlinkFn, readlink);
  MaybeSwapAt(path, 0);
  return real_readlink(path, buffer, size);
}

EXPORT ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
  REAL(ReadlinkAtFn, readlinkat);
  MaybeSwapAt(path, 0);
  return real_readlinkat(dirfd, path, buffer, size);
}

EXPORT int rename(const char* from, const char* to) {
  REAL(RenameFn, rename);
  MaybeSwapAt(to, 0);
  return real_rename(from, to);
}

EXPORT int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(RenameAtFn, renameat);
  MaybeSwapAt(to, 0);
  return real_renameat(from_dir, from, to_dir, to);
}

EXPORT int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  REAL(RenameAt2Fn, renameat2);
  MaybeSwapAt(to, 0);
  return real_renameat2(from_dir, from, to_dir, to, flags);
}

EXPORT int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(LinkAtFn, linkat);
  MaybeSwapAt(to, 0);
  return real_linkat(from_dir, from, to_dir, to, flags);
}
