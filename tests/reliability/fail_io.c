/*
 * File system fault shim: wraps the calls the library makes on files under one directory and,
 * while armed, makes the Nth of a chosen set fail with an errno, transfer a single byte, or kill
 * the process just before or just after it runs. Calls on other paths and descriptors (the key
 * file, the test framework's output) pass straight through and are not counted. It wraps every
 * file call the library makes (file_calls_test.py keeps it so).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "fault_control.h"
#include "libc_symbols.h"

#define EXPORT __attribute__((visibility("default")))

/* The next definition of name, looked up once, under the C library's symbol for it. */
#define REAL_SYMBOL(type, name, symbol) \
  static type real_##name;              \
  if (real_##name == NULL) *(void**)(&real_##name) = dlsym(RTLD_NEXT, symbol)
#define REAL(type, name) REAL_SYMBOL(type, name, #name)

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef int (*FdFn)(int);
typedef int (*RenameFn)(const char*, const char*);
typedef int (*UnlinkFn)(const char*);
typedef off_t (*LseekFn)(int, off_t, int);
typedef int (*FstatFn)(int, struct stat*);
typedef int (*StatFn)(const char*, struct stat*);
typedef int (*FchmodFn)(int, mode_t);
typedef ssize_t (*ReadlinkFn)(const char*, char*, size_t);

static char prefix[4096];
static size_t prefix_length;
static int armed;
static unsigned call_mask;
static long fail_at;
static int repeat;
static int action;
static int error_code;
static long calls;
static long injected;
static unsigned last_call;
static int last_target;
static unsigned faulted_calls[8];

/* Descriptors opened under the prefix while armed: 1 + their zav_fault_io_target. */
#define kMaxDescriptors 4096
static unsigned char descriptor_kind[kMaxDescriptors];

static int UnderPrefix(const char* path) {
  return armed && path != NULL && prefix_length != 0 && strncmp(path, prefix, prefix_length) == 0;
}

static int TargetOf(int fd) {
  if (fd < 0 || fd >= kMaxDescriptors || descriptor_kind[fd] == 0) return -1;
  return descriptor_kind[fd] - 1;
}

/* Counts a call on a watched path or descriptor; true when this one is faulted. */
static int Faulted(unsigned call, int target) {
  if (!armed || target < 0 || (call_mask & call) == 0) return 0;
  ++calls;
  if (fail_at > 0 && (calls == fail_at || (repeat == ZAV_FAULT_FROM_N_ON && calls > fail_at))) {
    ++injected;
    last_call = call;
    last_target = target;
    faulted_calls[target] |= call;
    return 1;
  }
  return 0;
}

static void Die(void) { kill(getpid(), SIGKILL); }

/* For a faulted call that does not run: kills, or sets errno for the -1 the caller returns. */
static void Refuse(void) {
  if (action == ZAV_IO_KILL_BEFORE) Die();
  errno = error_code;
}

static int FailsOutright(void) { return action == ZAV_IO_FAIL || action == ZAV_IO_SHORT; }

static void Remember(int fd, int flags) {
  if (fd < 0 || fd >= kMaxDescriptors) return;
  struct stat info;
  int target = ZAV_IO_TARGET_INPUT;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    target = ZAV_IO_TARGET_DIRECTORY;
  } else if ((flags & O_ACCMODE) != O_RDONLY) {
    /* A new file (named or unnamed) or a truncated one receives the output; opening an existing
     * file for writing without either (O_CREAT alone included) only checks that it may be replaced.
     */
    target = (flags & (O_EXCL | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE
                 ? ZAV_IO_TARGET_OUTPUT
                 : ZAV_IO_TARGET_WRITABLE;
  }
  descriptor_kind[fd] = (unsigned char)(target + 1);
}

static void Forget(int fd) {
  if (fd >= 0 && fd < kMaxDescriptors) descriptor_kind[fd] = 0;
}

/* Whether name in the directory dirfd lies under the prefix, judged by the directory's name as
 * the kernel has it: a walk that opens one component at a time from "/" reaches the prefix
 * through descriptors opened outside it. */
static int UnderPrefixAt(int dirfd, const char* name) {
  REAL(ReadlinkFn, readlink);
  char link[32];
  char where[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  ssize_t length = real_readlink(link, where, sizeof where - 1);
  size_t name_length = strlen(name);
  if (length <= 0 || (size_t)length + 1 + name_length >= sizeof where) return 0;
  if (where[length - 1] != '/') where[length++] = '/';
  memcpy(where + length, name, name_length + 1);
  return UnderPrefix(where);
}

/* A path the call names under the prefix: absolute or relative to the working directory, or
 * relative to a directory descriptor opened under it or leading under it. */
static int WatchedAt(int dirfd, const char* path) {
  if (UnderPrefix(path)) return 1;
  if (!armed || path == NULL || path[0] == '/' || dirfd == AT_FDCWD) return 0;
  return TargetOf(dirfd) == ZAV_IO_TARGET_DIRECTORY || UnderPrefixAt(dirfd, path);
}

static int Opened(int dirfd, const char* path, int flags, mode_t mode) {
  REAL_SYMBOL(OpenAtFn, openat, ZAV_OFFSET_SYMBOL(openat));
  int watched = WatchedAt(dirfd, path);
  if (watched && Faulted(ZAV_IO_OPEN, ZAV_IO_TARGET_PATH)) {
    if (action != ZAV_IO_KILL_AFTER) {
      Refuse();
      return -1;
    }
    int fd = real_openat(dirfd, path, flags, mode);
    Die();
    return fd;
  }
  int fd = real_openat(dirfd, path, flags, mode);
  if (watched) Remember(fd, flags);
  return fd;
}

static mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(AT_FDCWD, path, flags, mode);
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(AT_FDCWD, path, flags, mode);
}
#endif

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(dirfd, path, flags, mode);
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(dirfd, path, flags, mode);
}
#endif

EXPORT ssize_t read(int fd, void* buffer, size_t size) {
  REAL(ReadFn, read);
  if (Faulted(ZAV_IO_READ, TargetOf(fd))) {
    if (action == ZAV_IO_SHORT) return real_read(fd, buffer, size < 1 ? size : 1);
    if (action != ZAV_IO_KILL_AFTER) {
      Refuse();
      return -1;
    }
    ssize_t got = real_read(fd, buffer, size);
    Die();
    return got;
  }
  return real_read(fd, buffer, size);
}

EXPORT ssize_t write(int fd, const void* data, size_t size) {
  REAL(WriteFn, write);
  if (Faulted(ZAV_IO_WRITE, TargetOf(fd))) {
    if (action == ZAV_IO_SHORT) return real_write(fd, data, size < 1 ? size : 1);
    if (action != ZAV_IO_KILL_AFTER) {
      Refuse();
      return -1;
    }
    ssize_t done = real_write(fd, data, size);
    Die();
    return done;
  }
  return real_write(fd, data, size);
}

/* A descriptor call that either runs, is refused, or runs and then kills. */
#define DESCRIPTOR_CALL(call, run)                           \
  do {                                                       \
    if (Faulted(call, TargetOf(fd))) {                       \
      if (FailsOutright() || action == ZAV_IO_KILL_BEFORE) { \
        Refuse();                                            \
        return -1;                                           \
      }                                                      \
      __typeof__(run) result_ = run;                         \
      Die();                                                 \
      return result_;                                        \
    }                                                        \
    return run;                                              \
  } while (0)

EXPORT int fsync(int fd) {
  REAL(FdFn, fsync);
  DESCRIPTOR_CALL(ZAV_IO_FSYNC, real_fsync(fd));
}

EXPORT int fdatasync(int fd) {
  REAL(FdFn, fdatasync);
  DESCRIPTOR_CALL(ZAV_IO_FSYNC, real_fdatasync(fd));
}

EXPORT int close(int fd) {
  REAL(FdFn, close);
  int target = TargetOf(fd);
  if (Faulted(ZAV_IO_CLOSE, target)) {
    if (action == ZAV_IO_KILL_BEFORE) Die();
    /* Linux releases the descriptor even when close reports an error, so does this. */
    int result = real_close(fd);
    Forget(fd);
    if (action == ZAV_IO_KILL_AFTER) {
      Die();
      return result;
    }
    errno = error_code;
    return -1;
  }
  int result = real_close(fd);
  if (target >= 0) Forget(fd);
  return result;
}

EXPORT off_t lseek(int fd, off_t offset, int whence) {
  REAL_SYMBOL(LseekFn, lseek, ZAV_OFFSET_SYMBOL(lseek));
  DESCRIPTOR_CALL(ZAV_IO_LSEEK, real_lseek(fd, offset, whence));
}

EXPORT int fstat(int fd, struct stat* info) {
  REAL_SYMBOL(FstatFn, fstat, ZAV_STAT_SYMBOL(fstat));
  DESCRIPTOR_CALL(ZAV_IO_FSTAT, real_fstat(fd, info));
}

#ifdef ZAV_SEPARATE_64_NAMES
/* Names of their own for the same calls, whose structures have the same layout. */
EXPORT off64_t lseek64(int fd, off64_t offset, int whence) { return lseek(fd, offset, whence); }
EXPORT int fstat64(int fd, struct stat64* info) { return fstat(fd, (struct stat*)info); }
#endif

EXPORT int fchmod(int fd, mode_t mode) {
  REAL(FchmodFn, fchmod);
  DESCRIPTOR_CALL(ZAV_IO_FCHMOD, real_fchmod(fd, mode));
}

/* A path call that either runs, is refused, or runs and then kills. */
#define PATH_CALL(call, watched, run)                        \
  do {                                                       \
    if ((watched) && Faulted(call, ZAV_IO_TARGET_PATH)) {    \
      if (FailsOutright() || action == ZAV_IO_KILL_BEFORE) { \
        Refuse();                                            \
        return -1;                                           \
      }                                                      \
      __typeof__(run) result_ = run;                         \
      Die();                                                 \
      return result_;                                        \
    }                                                        \
    return run;                                              \
  } while (0)

EXPORT int rename(const char* from, const char* to) {
  REAL(RenameFn, rename);
  PATH_CALL(ZAV_IO_RENAME, UnderPrefix(from) || UnderPrefix(to), real_rename(from, to));
}

typedef int (*RenameAtFn)(int, const char*, int, const char*);
typedef int (*UnlinkAtFn)(int, const char*, int);

EXPORT int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(RenameAtFn, renameat);
  PATH_CALL(ZAV_IO_RENAME, WatchedAt(from_dir, from) || WatchedAt(to_dir, to),
            real_renameat(from_dir, from, to_dir, to));
}

typedef int (*RenameAt2Fn)(int, const char*, int, const char*, unsigned);

/* A rename that refuses to replace (RENAME_NOREPLACE) counts with the other renames. */
EXPORT int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  REAL(RenameAt2Fn, renameat2);
  PATH_CALL(ZAV_IO_RENAME, WatchedAt(from_dir, from) || WatchedAt(to_dir, to),
            real_renameat2(from_dir, from, to_dir, to, flags));
}

typedef int (*LinkAtFn)(int, const char*, int, const char*, int);

/* Naming an unnamed file counts with the renames: both put a name in place. */
EXPORT int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(LinkAtFn, linkat);
  PATH_CALL(ZAV_IO_RENAME, WatchedAt(to_dir, to), real_linkat(from_dir, from, to_dir, to, flags));
}

EXPORT int unlinkat(int dir, const char* path, int flags) {
  REAL(UnlinkAtFn, unlinkat);
  PATH_CALL(ZAV_IO_UNLINK, WatchedAt(dir, path), real_unlinkat(dir, path, flags));
}

EXPORT int unlink(const char* path) {
  REAL(UnlinkFn, unlink);
  PATH_CALL(ZAV_IO_UNLINK, UnderPrefix(path), real_unlink(path));
}

EXPORT int stat(const char* path, struct stat* info) {
  REAL_SYMBOL(StatFn, stat, ZAV_STAT_SYMBOL(stat));
  PATH_CALL(ZAV_IO_STAT, UnderPrefix(path), real_stat(path, info));
}

EXPORT int lstat(const char* path, struct stat* info) {
  REAL_SYMBOL(StatFn, lstat, ZAV_STAT_SYMBOL(lstat));
  PATH_CALL(ZAV_IO_STAT, UnderPrefix(path), real_lstat(path, info));
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT int stat64(const char* path, struct stat64* info) { return stat(path, (struct stat*)info); }
EXPORT int lstat64(const char* path, struct stat64* info) {
  return lstat(path, (struct stat*)info);
}
#endif

EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
  REAL(ReadlinkFn, readlink);
  PATH_CALL(ZAV_IO_STAT, UnderPrefix(path), real_readlink(path, buffer, size));
}

/* The calls relative to a directory descriptor, which a walk of a path makes one name at a time. */
EXPORT ssize_t readlinkat(int dir, const char* path, char* buffer, size_t size) {
  typedef ssize_t (*ReadlinkAtFn)(int, const char*, char*, size_t);
  REAL(ReadlinkAtFn, readlinkat);
  PATH_CALL(ZAV_IO_STAT, WatchedAt(dir, path), real_readlinkat(dir, path, buffer, size));
}

EXPORT int fstatat(int dir, const char* path, struct stat* info, int flags) {
  typedef int (*FstatAtFn)(int, const char*, struct stat*, int);
  REAL_SYMBOL(FstatAtFn, fstatat, ZAV_STAT_SYMBOL(fstatat));
  /* An empty path with AT_EMPTY_PATH looks at the descriptor itself. */
  if (path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
    int fd = dir;
    DESCRIPTOR_CALL(ZAV_IO_FSTAT, real_fstatat(dir, path, info, flags));
  }
  PATH_CALL(ZAV_IO_STAT, WatchedAt(dir, path), real_fstatat(dir, path, info, flags));
}

/* A look at a name's permissions counts with the stat calls. */
EXPORT int faccessat(int dir, const char* path, int mode, int flags) {
  typedef int (*FaccessAtFn)(int, const char*, int, int);
  REAL(FaccessAtFn, faccessat);
  PATH_CALL(ZAV_IO_STAT, WatchedAt(dir, path), real_faccessat(dir, path, mode, flags));
}

EXPORT int statx(int dir, const char* path, int flags, unsigned mask, struct statx* info) {
  typedef int (*StatxFn)(int, const char*, int, unsigned, struct statx*);
  REAL(StatxFn, statx);
  if (path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
    int fd = dir;
    DESCRIPTOR_CALL(ZAV_IO_FSTAT, real_statx(dir, path, flags, mask, info));
  }
  PATH_CALL(ZAV_IO_STAT, WatchedAt(dir, path), real_statx(dir, path, flags, mask, info));
}

EXPORT int statfs(const char* path, struct statfs* info) {
  typedef int (*StatfsFn)(const char*, struct statfs*);
  REAL_SYMBOL(StatfsFn, statfs, ZAV_OFFSET_SYMBOL(statfs));
  PATH_CALL(ZAV_IO_STAT, UnderPrefix(path), real_statfs(path, info));
}

EXPORT int fstatfs(int fd, struct statfs* info) {
  typedef int (*FstatfsFn)(int, struct statfs*);
  REAL_SYMBOL(FstatfsFn, fstatfs, ZAV_OFFSET_SYMBOL(fstatfs));
  DESCRIPTOR_CALL(ZAV_IO_FSTAT, real_fstatfs(fd, info));
}

EXPORT int ftruncate(int fd, off_t length) {
  typedef int (*FtruncateFn)(int, off_t);
  REAL_SYMBOL(FtruncateFn, ftruncate, ZAV_OFFSET_SYMBOL(ftruncate));
  DESCRIPTOR_CALL(ZAV_IO_TRUNCATE, real_ftruncate(fd, length));
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
  return fstatat(dir, path, (struct stat*)info, flags);
}
EXPORT int statfs64(const char* path, struct statfs64* info) {
  return statfs(path, (struct statfs*)info);
}
EXPORT int fstatfs64(int fd, struct statfs64* info) { return fstatfs(fd, (struct statfs*)info); }
EXPORT int ftruncate64(int fd, off64_t length) { return ftruncate(fd, length); }
#endif

EXPORT int fchown(int fd, uid_t owner, gid_t group) {
  typedef int (*FchownFn)(int, uid_t, gid_t);
  REAL(FchownFn, fchown);
  DESCRIPTOR_CALL(ZAV_IO_FCHOWN, real_fchown(fd, owner, group));
}

EXPORT int syncfs(int fd) {
  REAL(FdFn, syncfs);
  DESCRIPTOR_CALL(ZAV_IO_SYNCFS, real_syncfs(fd));
}

/* The argument is an int or a pointer, whichever the command takes; both travel as a word. A
 * duplicate of a watched descriptor is watched too, as a duplicate: its calls count, but a
 * failure on it is not one of the output's own. */
static int Fcntl(int fd, int command, void* argument) {
  typedef int (*FcntlFn)(int, int, ...);
  REAL_SYMBOL(FcntlFn, fcntl, ZAV_FCNTL_SYMBOL);
  int target = TargetOf(fd);
  if (Faulted(ZAV_IO_FCNTL, target)) {
    if (FailsOutright() || action == ZAV_IO_KILL_BEFORE) {
      Refuse();
      return -1;
    }
    int result = real_fcntl(fd, command, argument);
    Die();
    return result;
  }
  int result = real_fcntl(fd, command, argument);
  if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && result >= 0 && target >= 0 &&
      result < kMaxDescriptors) {
    descriptor_kind[result] = (unsigned char)(ZAV_IO_TARGET_DUPLICATE + 1);
  }
  return result;
}

EXPORT int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return Fcntl(fd, command, argument);
}

#ifdef ZAV_SEPARATE_64_NAMES
EXPORT int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return Fcntl(fd, command, argument);
}
#endif

/* ---- controls ---- */

EXPORT void zav_fault_io_arm(const char* directory, unsigned mask, long n, int mode, int what,
                             int error) {
  size_t length = strlen(directory);
  if (length >= sizeof prefix) length = sizeof prefix - 1;
  memcpy(prefix, directory, length);
  prefix[length] = '\0';
  prefix_length = length;
  memset(descriptor_kind, 0, sizeof descriptor_kind);
  call_mask = mask;
  fail_at = n;
  repeat = mode;
  action = what;
  error_code = error;
  calls = 0;
  injected = 0;
  last_call = 0;
  last_target = 0;
  memset(faulted_calls, 0, sizeof faulted_calls);
  armed = 1;
}

EXPORT void zav_fault_io_disarm(void) { armed = 0; }
EXPORT long zav_fault_io_calls(void) { return calls; }
EXPORT long zav_fault_io_injected(void) { return injected; }
EXPORT unsigned zav_fault_io_last_call(void) { return last_call; }
EXPORT int zav_fault_io_last_target(void) { return last_target; }

EXPORT unsigned zav_fault_io_faulted_calls(int target) {
  return target >= 0 && target < 8 ? faulted_calls[target] : 0;
}

/* A program that cannot arm the shim itself (the zav tool) is armed from its environment when the
 * shim is loaded: every call under $ZAV_FAULT_IO_DIR counts, and the $ZAV_FAULT_IO_AT-th takes
 * the action $ZAV_FAULT_IO_ACTION (a zav_fault_io_action number), once. */
__attribute__((constructor)) static void ArmFromEnvironment(void) {
  const char* directory = getenv("ZAV_FAULT_IO_DIR");
  const char* at = getenv("ZAV_FAULT_IO_AT");
  const char* what = getenv("ZAV_FAULT_IO_ACTION");
  if (directory == NULL || at == NULL || what == NULL) return;
  zav_fault_io_arm(directory, ZAV_IO_ALL, strtol(at, NULL, 10), ZAV_FAULT_ONCE,
                   (int)strtol(what, NULL, 10), EIO);
}
