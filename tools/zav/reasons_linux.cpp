// The checks behind the reasons: each repeats, without side effects, the step of the library
// that can fail, and names what stands in its way.
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

bool OwnedByUserOrRoot(uid_t owner) { return owner == geteuid() || owner == 0; }

// The library's rule for the directory that holds a key file or a link to it: nobody else may
// write it, or it is sticky and belongs to the user or root.
std::string DirectoryRuleReason(const std::string& name, bool* kernels) {
  struct stat info;
  struct statfs file_system;
  *kernels = statfs(DirectoryOf(name).c_str(), &file_system) == 0 &&
             file_system.f_type == PROC_SUPER_MAGIC;
  if (stat(DirectoryOf(name).c_str(), &info) != 0) return Errno(errno);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return "";
  if ((info.st_mode & S_ISVTX) == 0) return "key file is in a directory others can write";
  if (!OwnedByUserOrRoot(info.st_uid)) {
    return "key file is in a shared directory owned by another user";
  }
  return "";
}

// The library's rules for the way to the key file: each link on it belongs to the user or root,
// and the directory of the path and of each link's target passes DirectoryRuleReason.
std::string KeyPathReason(std::string current) {
  for (int links = 0; links <= 40; ++links) {
    bool kernels = false;
    std::string reason = DirectoryRuleReason(current, &kernels);
    if (!reason.empty()) return reason;
    struct stat info;
    if (lstat(current.c_str(), &info) != 0) return Errno(errno);
    if (!S_ISLNK(info.st_mode) || kernels) return "";  // a descriptor's link in /proc ends it
    if (!OwnedByUserOrRoot(info.st_uid)) return "key file is a link owned by another user";
    char target[4096];
    ssize_t length = readlink(current.c_str(), target, sizeof target);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) return Errno(errno);
    std::string next(target, static_cast<std::size_t>(length));
    std::size_t slash = current.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    current = next;
  }
  return Errno(ELOOP);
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
  if (!OwnedByUserOrRoot(info.st_uid)) return "key file is owned by another user";
  return KeyPathReason(path);
}

}  // namespace zav::cli
