// The checks behind the reasons: each repeats, without side effects, the step of the library
// that can fail, and names what stands in its way.
#include "reasons.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_formats.h"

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

}  // namespace

std::string ReadFailureReason(const std::string& path) {
  struct stat info;
  std::string reason = OpenForReadingReason(path, &info);
  if (!reason.empty()) return reason;
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  return "";
}

// What the library refuses to follow: a link in a shared sticky directory (sticky, writable by
// all) that neither the caller nor the directory's owner placed there.
bool IsForeignLinkInSharedDirectory(const std::string& path) {
  struct stat link, holder;
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  if (stat(DirectoryOf(path).c_str(), &holder) != 0) return false;
  return (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0 &&
         link.st_uid != geteuid() && link.st_uid != holder.st_uid;
}

// A file mounted over its own name (a bind mount of one file) cannot be replaced by a rename.
bool IsMountPoint(const std::string& path) {
  struct statx entry;
  return statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &entry) == 0 &&
         (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::string WriteFailureReason(const std::string& path) {
  if (IsForeignLinkInSharedDirectory(path)) {
    return "a link another user placed in a shared sticky directory";
  }
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Errno(EISDIR);
    // Without O_CREAT or O_TRUNC an open for writing changes nothing; non-blocking, so a FIFO
    // without a reader answers at once.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Errno(errno);
    close(fd);
    if (!S_ISREG(info.st_mode)) return "";  // written as it is, never replaced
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

std::string KeyFailureReason(const std::string& path) {
  struct stat info;
  std::string reason = OpenForReadingReason(path, &info);
  if (!reason.empty()) return reason;
  if (!S_ISREG(info.st_mode)) return "key file is not a regular file";
  if (info.st_size != kKeyFileBytes) {
    return "key file is " + std::to_string(static_cast<long long>(info.st_size)) +
           " bytes, must be " + std::to_string(kKeyFileBytes);
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "key file can be written by others";
  if (info.st_uid != geteuid() && info.st_uid != 0) return "key file is owned by another user";
  return "";
}

}  // namespace zav::cli
