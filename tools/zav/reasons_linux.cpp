// The checks behind the reasons: each repeats, without side effects, the step of the library
// that can fail, and names what stands in its way. The rules for the way to a key file and to an
// output are the library's own walk (common/path_walk_linux.cpp, compiled into the tool too), so
// that the tool names the step and the rule the library applied.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cipher/key_file_rule_posix.h"
#include "common/path_walk.h"
#include "file_formats.h"
#include "reasons.h"

namespace zav::cli {
namespace {

constexpr long long kKeyFileBytes = static_cast<long long>(kKeyMaterialBytes);

std::string Errno(int error) { return strerror(error); }

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens as the library does (non-blocking, so a FIFO without a writer does not hang here).
std::string OpenForReadingReason(const std::string& path, struct stat* info) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Errno(errno);
  int error = fstat(fd, info) != 0 ? errno : 0;
  close(fd);
  if (error != 0) return Errno(error);
  if (S_ISDIR(info->st_mode)) return Errno(EISDIR);
  return "";
}

// What a walk that stopped says: the step and the rule it broke, or the system's reason.
std::string WalkReason(const PathWalk& walk) {
  const std::string where = walk.where != nullptr ? walk.where : "a step of the path";
  switch (walk.stop) {
    case WalkStop::kNone:
      return "";
    case WalkStop::kSystemError:
      return Errno(walk.error);
    case WalkStop::kOutOfMemory:
      return Errno(ENOMEM);
    case WalkStop::kDirectoryOwnedByAnotherUser:
      return where + " is a directory owned by another user";
    case WalkStop::kDirectoryWritableByGroup:
      return where + " is writable by its group";
    case WalkStop::kDirectoryWritableByOthers:
      return where + " is writable by others";
    case WalkStop::kLinkOwnedByAnotherUser:
      return where + " is a link owned by another user";
    case WalkStop::kLinkPlacedByAnotherUser:
      return where + " is a link another user placed in a shared directory";
  }
  return "";
}

// Walks path as the library does; on a stop, *reason says why.
bool Walk(const std::string& path, PathRules rules, bool end_may_be_missing, PathWalk* walk,
          std::string* reason) {
  WalkOptions options;
  options.rules = rules;
  options.end_may_be_missing = end_may_be_missing;
  options.want_where = true;
  if (WalkPath(path.c_str(), options, walk)) return true;
  *reason = WalkReason(*walk);
  return false;
}

}  // namespace

std::string ReadFailureReason(const std::string& path) {
  struct stat info;
  std::string reason = OpenForReadingReason(path, &info);
  if (!reason.empty()) return reason;
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  return "";
}

// A file mounted over its own name (a bind mount of one file) cannot be replaced by a rename.
bool IsMountPoint(const std::string& path) {
  struct statx entry;
  return statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &entry) == 0 &&
         (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::string WriteFailureReason(const std::string& path) {
  // A link on the way that another user placed in a directory they may write.
  PathWalk walk;
  std::string refused;
  bool walked = Walk(path, PathRules::kOutput, true, &walk, &refused);
  WalkStop stop = walk.stop;
  ReleasePathWalk(&walk);
  if (!walked && stop != WalkStop::kSystemError) return refused;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Errno(EISDIR);
    if (!S_ISREG(info.st_mode)) {
      // Written as it is, never replaced. Without O_CREAT or O_TRUNC an open for writing changes
      // nothing; non-blocking, so a FIFO without a reader answers at once.
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return Errno(errno);
      close(fd);
      return "";
    }
    // A regular target is only looked at, as the library does: never opened, so that a running
    // program or a leased file is not what the reason names.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Errno(errno);
    if (IsMountPoint(path)) return "a mount point, which cannot be replaced";
  } else if (errno != ENOENT) {
    return Errno(errno);
  }
  // A regular target is replaced by a new file beside it, so its directory must take one.
  std::string directory = DirectoryOf(path);
  if (stat(directory.c_str(), &info) != 0) return Errno(errno);
  if (!S_ISDIR(info.st_mode)) return Errno(ENOTDIR);
  if (access(directory.c_str(), W_OK | X_OK) != 0) return Errno(errno);
  return "";
}

namespace {

// Whether the walked key file starts as a protected key file does (zav keygen --protect on
// Windows).
bool IsProtectedKey(const PathWalk& walk) {
  int fd = OpenWalkedFile(walk, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char head[sizeof kProtectedKeyMagic];
  bool whole = read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head);
  close(fd);
  return whole && std::memcmp(head, kProtectedKeyMagic, sizeof head) == 0;
}

}  // namespace

std::string KeyFailureReason(const std::string& path) {
  PathWalk walk;
  std::string reason;
  if (!Walk(path, PathRules::kKey, false, &walk, &reason)) {
    ReleasePathWalk(&walk);
    return reason;
  }
  // The file's own rules, on the file the walk reached.
  struct stat info;
  if (fstat(walk.end_fd, &info) != 0) {
    reason = Errno(errno);
    ReleasePathWalk(&walk);
    return reason;
  }
  switch (JudgeKeyFile(info, geteuid())) {
    case KeyFileFault::kNone: {
      int fd = OpenWalkedFile(walk, O_RDONLY | O_NONBLOCK);
      if (fd < 0) reason = Errno(errno);
      if (fd >= 0) close(fd);
      break;
    }
    case KeyFileFault::kDirectory:
      reason = Errno(EISDIR);
      break;
    case KeyFileFault::kNotRegular:
      reason = "key file is not a regular file";
      break;
    case KeyFileFault::kWrongSize:
      reason = IsProtectedKey(walk)
                   ? "key file is protected by Windows (DPAPI) and serves only there"
                   : "key file is " + std::to_string(static_cast<long long>(info.st_size)) +
                         " bytes, must be " + std::to_string(kKeyFileBytes);
      break;
    case KeyFileFault::kWritableByOthers:
      reason = "key file can be written by others";
      break;
    case KeyFileFault::kWritableByGroup:
      reason = "key file can be written by its group";
      break;
    case KeyFileFault::kOwnedByAnotherUser:
      reason = "key file is owned by another user";
      break;
  }
  ReleasePathWalk(&walk);
  return reason;
}

}  // namespace zav::cli
