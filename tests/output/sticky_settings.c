/*
 * A preloaded shim that stands in for other settings of the kernel's protections in shared
 * sticky directories, in the process's opens, so that a test sees the writer under them without
 * changing the machine's settings (which are the whole machine's). The kernel's rules, for a
 * sticky directory that others may write: a link there is followed only by its owner or where it
 * belongs to the directory's owner (fs.protected_symlinks); an existing regular file or FIFO
 * there that belongs to neither the opener nor the directory's owner cannot be opened with
 * O_CREAT (fs.protected_regular, fs.protected_fifos). Each of ZAV_PROTECTED_SYMLINKS,
 * ZAV_PROTECTED_REGULAR and ZAV_PROTECTED_FIFOS, where set, stands in for its setting: 1 refuses
 * what the rule refuses with EACCES, as the kernel does with the setting on; 0 does it anyway
 * (follows the link itself, or opens the existing file without O_CREAT, which the rule does not
 * look at), as the kernel does with it off. The setting of fs.protected_regular is also what an
 * open of the kernel's file of that setting reads (read only, a memory file). Other opens pass
 * straight through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "reliability/libc_symbols.h"
#include "reliability/open_entry_points.h"

typedef int (*OpenAtFn)(int, const char*, int, ...);

/* Whether the directory that holds path's last name (from dirfd) is sticky and writable by
 * others; its owner in *owner. */
static int InSharedStickyDirectory(int dirfd, const char* path, uid_t* owner) {
  struct stat directory;
  const char* slash = strrchr(path, '/');
  int known;
  if (slash == NULL) {
    known = fstatat(dirfd, ".", &directory, 0) == 0;
  } else {
    char folder[PATH_MAX];
    size_t length = slash == path ? 1 : (size_t)(slash - path);
    if (length >= sizeof folder) return 0;
    memcpy(folder, path, length);
    folder[length] = '\0';
    known = fstatat(dirfd, folder, &directory, 0) == 0;
  }
  *owner = directory.st_uid;
  return known && (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
}

/* The setting a variable stands in for: 0 or 1, or -1 where it is not set. */
static int Setting(const char* name) {
  const char* value = getenv(name);
  return value == NULL ? -1 : strcmp(value, "0") != 0;
}

static int OpenAt(int dirfd, const char* path, int flags, mode_t mode, int depth) {
  static OpenAtFn real_openat;
  if (real_openat == NULL) *(void**)(&real_openat) = dlsym(RTLD_NEXT, ZAV_OFFSET_SYMBOL(openat));
  /* A writer that replaces a regular file by a rename, without opening it, applies the
   * protected_regular rule itself and reads the setting: it reads the setting stood in for. */
  int regular = Setting("ZAV_PROTECTED_REGULAR");
  static const char kRegularSetting[] = "/fs/protected_regular";
  size_t path_length = path != NULL ? strlen(path) : 0;
  if (regular >= 0 && path_length >= sizeof kRegularSetting - 1 &&
      strcmp(path + path_length - (sizeof kRegularSetting - 1), kRegularSetting) == 0) {
    int fd = memfd_create("protected_regular", MFD_CLOEXEC);
    if (fd >= 0 && (write(fd, regular == 1 ? "1\n" : "0\n", 2) != 2 || lseek(fd, 0, SEEK_SET))) {
      close(fd);
      fd = -1;
    }
    return fd;
  }
  struct stat entry;
  uid_t owner = 0;
  if (path == NULL || fstatat(dirfd, path, &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !InSharedStickyDirectory(dirfd, path, &owner) ||
      (entry.st_uid == geteuid() || entry.st_uid == owner)) {
    return real_openat(dirfd, path, flags, mode);
  }
  if (S_ISLNK(entry.st_mode) && (flags & O_NOFOLLOW) == 0) {
    int setting = Setting("ZAV_PROTECTED_SYMLINKS");
    if (setting < 0) return real_openat(dirfd, path, flags, mode);
    if (setting == 1 || depth >= 40) {
      errno = depth >= 40 ? ELOOP : EACCES;
      return -1;
    }
    /* Followed here: the link's text, from the link's own directory where it is relative. */
    char text[PATH_MAX];
    ssize_t length = readlinkat(dirfd, path, text, sizeof text - 1);
    if (length < 0) return -1;
    text[length] = '\0';
    char next[2 * PATH_MAX];
    const char* slash = strrchr(path, '/');
    if (text[0] == '/' || slash == NULL) {
      snprintf(next, sizeof next, "%s", text);
    } else {
      snprintf(next, sizeof next, "%.*s/%s", (int)(slash - path), path, text);
    }
    return OpenAt(dirfd, next, flags, mode, depth + 1);
  }
  int setting = S_ISREG(entry.st_mode)    ? Setting("ZAV_PROTECTED_REGULAR")
                : S_ISFIFO(entry.st_mode) ? Setting("ZAV_PROTECTED_FIFOS")
                                          : -1;
  if (setting < 0 || (flags & O_CREAT) == 0) return real_openat(dirfd, path, flags, mode);
  if (setting == 1) {
    errno = EACCES;
    return -1;
  }
  return real_openat(dirfd, path, flags & ~O_CREAT, mode);
}

/* Each open starts with no link followed yet. */
static int OpenFirst(int dirfd, const char* path, int flags, mode_t mode) {
  return OpenAt(dirfd, path, flags, mode, 0);
}

ZAV_OPEN_ENTRY_POINTS(OpenFirst)
