/*
 * A preloaded shim that takes a name just before a process creates it: at the first open with
 * O_CREAT of a name that starts with $ZAV_TAKE_NAME_PREFIX, it first renames $ZAV_TAKE_NAME_WITH
 * (a file or a link the test prepared) to that name, in the same directory, and writes the name
 * to $ZAV_TAKE_NAME_LOG. The open then meets a name that is taken, whatever name was chosen.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "libc_symbols.h"
#include "open_entry_points.h"

typedef int (*OpenAtFn)(int, const char*, int, ...);

static int taken = 0;

static void Log(OpenAtFn real_openat, const char* name) {
  const char* log = getenv("ZAV_TAKE_NAME_LOG");
  if (log == NULL) return;
  int fd = real_openat(AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t written = write(fd, name, strlen(name));
  (void)written;
  close(fd);
}

static int Wanted(const char* path, int flags) {
  const char* prefix = getenv("ZAV_TAKE_NAME_PREFIX");
  if (taken || prefix == NULL || path == NULL || (flags & O_CREAT) == 0) return 0;
  const char* slash = strrchr(path, '/');
  const char* name = slash == NULL ? path : slash + 1;
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

static int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  static OpenAtFn real_openat;
  if (real_openat == NULL) *(void**)(&real_openat) = dlsym(RTLD_NEXT, ZAV_OFFSET_SYMBOL(openat));
  const char* with = getenv("ZAV_TAKE_NAME_WITH");
  if (with != NULL && Wanted(path, flags)) {
    taken = 1;
    if (renameat(AT_FDCWD, with, dirfd, path) == 0) Log(real_openat, path);
  }
  return real_openat(dirfd, path, flags, mode);
}

ZAV_OPEN_ENTRY_POINTS(OpenAt)
