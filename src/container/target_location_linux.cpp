// Where an output on Linux goes: the path's directory reached by the walk of common/path_walk.h
// under the output's rules (so that a link another user placed in a directory others may write is
// refused wherever it stands on the path), the target's last name looked at from that directory
// (a regular file that a rename will replace is never opened, so that a running program or a
// leased file is replaced as mv replaces it), links at the end walked under the same rules, and
// then either written directly or replaced by name in the directory where its links end. Nothing
// after the walk looks a path up by more than one name, so no directory on the way can be
// exchanged in between.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/path_walk.h"
#include "container/output_target_linux.h"
#include "container/path_text.h"
#include "container/umask_linux.h"
#include "zav.h"

namespace zav {
namespace {

// Another writer's rename over the target between two looks at it is a race lost to it, not an
// attack: the looks are made again, this many times at most, and the last one then stands.
constexpr int kLooks = 8;

// A directory for openat and renameat, from a path descriptor of it: readable where it may be,
// so that it can be fsync'ed; otherwise (search and write but no read, 0300) a path descriptor,
// which cannot be.
int DirectoryFrom(int walked, bool* syncable) {
  int fd = openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *syncable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = fcntl(walked, F_DUPFD_CLOEXEC, 0);
  return fd;
}

uint32_t WalkFailure(const PathWalk& walk) {
  return walk.stop == WalkStop::kOutOfMemory ? ZAV_OUT_OF_MEMORY : ZAV_WRITE_FAILED;
}

// The directory part of path (its first prefix bytes; "." when there are none), walked under
// the output's rules: a path descriptor of that directory, or -1 with *result.
int WalkToDirectory(const char* path, std::size_t prefix, uint32_t* result) {
  char* directory = prefix != 0 ? CopyString(path, prefix) : CopyString(".", 1);
  if (directory == nullptr) {
    *result = ZAV_OUT_OF_MEMORY;
    return -1;
  }
  PathWalk walk;
  WalkOptions options;
  options.rules = PathRules::kOutput;
  bool reached = WalkPath(directory, options, &walk);
  std::free(directory);
  int fd = -1;
  if (reached) {
    fd = walk.end_fd;
    walk.end_fd = -1;
  }
  *result = reached ? ZAV_OK : WalkFailure(walk);
  ReleasePathWalk(&walk);
  return fd;
}

// Forgets the directory and name of an earlier look.
void ForgetLocation(OutputTarget& target) {
  CloseIfOpen(&target.directory_fd);
  target.directory_syncable = false;
  std::free(target.target_name);
  target.target_name = nullptr;
}

// The target is replaced under name in the directory walked (a path descriptor): the state's
// directory and name.
uint32_t u32NameIn(OutputTarget& target, int walked, const char* name) {
  ForgetLocation(target);
  target.target_name = CopyString(name, std::strlen(name));
  if (target.target_name == nullptr) return ZAV_OUT_OF_MEMORY;
  target.directory_fd = DirectoryFrom(walked, &target.directory_syncable);
  return target.directory_fd >= 0 ? ZAV_OK : ZAV_WRITE_FAILED;
}

// The level of the kernel's fs.protected_regular; where it cannot be read, the strictest.
int ProtectedRegularLevel() {
  int fd = open("/proc/sys/fs/protected_regular", O_RDONLY | O_CLOEXEC);
  char text[8] = {};
  ssize_t got = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
  if (fd >= 0) close(fd);
  return got > 0 && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : 2;
}

// A create-open of an existing regular file in a sticky directory, the file owned by neither
// the caller nor the directory's owner, is refused by the kernel's fs.protected_regular (at 1
// where the directory is writable by all, at 2 also where it is writable by its group). The
// file is replaced by a rename instead of being opened, so the rule is applied here, as the
// setting has it.
bool IsProtectedRegularFile(const struct stat& directory, const struct stat& file) {
  if ((directory.st_mode & S_ISVTX) == 0 || file.st_uid == directory.st_uid ||
      file.st_uid == geteuid()) {
    return false;
  }
  if ((directory.st_mode & (S_IWOTH | S_IWGRP)) == 0) return false;
  int level = ProtectedRegularLevel();
  return level >= 2 || (level == 1 && (directory.st_mode & S_IWOTH) != 0);
}

// A regular file whose name is in one directory can be replaced by a rename there; one that is
// mounted over its name (a bind mount of a single file) cannot, whatever the name says.
bool IsMountedOverItsName(const OutputTarget& target) {
  struct statx entry;
  if (statx(target.directory_fd, target.target_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
            &entry) != 0) {
    return false;
  }
  return (entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The regular file at the target's location is to be replaced: refused where a plain open for
// writing would be (no write permission, an immutable file or a read-only file system, the
// kernel's rule for shared sticky directories) and where no rename can replace it; otherwise it
// keeps its mode and, where the caller may give it, its owner.
uint32_t u32TakeRegularFile(OutputTarget& target, const struct stat& file) {
  struct stat directory;
  if (fstat(target.directory_fd, &directory) != 0 || IsProtectedRegularFile(directory, file) ||
      faccessat(target.directory_fd, target.target_name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) !=
          0 ||
      IsMountedOverItsName(target)) {
    return ZAV_WRITE_FAILED;
  }
  if (!target.options.fixed_access) {
    target.final_mode = file.st_mode & 07777;
    target.keep_owner = file.st_uid != geteuid() || file.st_gid != getegid();
    target.owner_uid = file.st_uid;
    target.owner_gid = file.st_gid;
  }
  return ZAV_OK;
}

enum class Look { kDone, kRaced };

// A device, FIFO, terminal or socket (or a directory, which the open refuses) is written as it
// is, opened from the directory that holds it as the kernel opens it for a create (its
// protections for FIFOs in shared sticky directories apply; follow: the kernel follows the
// link at the end, for one of /proc's links alone). The file the descriptor names that one of
// /proc's links leads to, or a file with no name left, is the output itself, truncated as a
// plain open would. Something else
// opened than was seen is a lost race where it is a regular file, and refused otherwise.
uint32_t u32OpenDirect(OutputTarget& target, int holder, const char* name, bool follow,
                       const struct stat* seen, Look* look) {
  int fd = openat(holder, name,
                  O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0600);
  struct stat opened;
  if (fd < 0) return ZAV_WRITE_FAILED;
  if (fstat(fd, &opened) != 0) {
    close(fd);
    return ZAV_WRITE_FAILED;
  }
  if (seen != nullptr && !SameFile(opened, *seen)) {
    close(fd);
    if (!S_ISREG(opened.st_mode)) return ZAV_WRITE_FAILED;
    *look = Look::kRaced;  // a regular file now: it is looked at again, and replaced
    return ZAV_OK;
  }
  if (S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
    close(fd);
    return ZAV_WRITE_FAILED;
  }
  target.fd = fd;
  target.direct = true;
  return ZAV_OK;
}

// The name is a link: its links are walked under the output's rules from the directory, to the
// regular file they lead to (replaced under its own name where the links end), a name that does
// not exist yet (created there only once the content is complete), a descriptor's file, or
// something written directly.
uint32_t u32LookThroughLinks(OutputTarget& target, int holder, const char* name, bool last_look,
                             Look* look) {
  PathWalk links;
  WalkOptions options;
  options.rules = PathRules::kOutput;
  options.end_may_be_missing = true;
  if (!WalkPath(name, options, &links, holder)) {
    uint32_t failure = WalkFailure(links);
    ReleasePathWalk(&links);
    return failure;
  }
  uint32_t result = ZAV_WRITE_FAILED;
  struct stat reached;
  if (links.end_through_kernel_link) {
    // The kernel's link is followed from its own directory, where the walk found it; the links
    // before it are not followed again.
    result = target.options.regular_only
                 ? ZAV_WRITE_FAILED
                 : u32OpenDirect(target, links.directory_fd, links.end_name, true, nullptr, look);
  } else if (links.end_fd < 0) {
    result = u32NameIn(target, links.directory_fd, links.end_name);
    struct stat named;
    if (result == ZAV_OK && !last_look &&
        fstatat(target.directory_fd, target.target_name, &named, AT_SYMLINK_NOFOLLOW) == 0) {
      *look = Look::kRaced;  // it exists now
    }
  } else if (fstat(links.end_fd, &reached) != 0) {
    result = ZAV_WRITE_FAILED;
  } else if (!S_ISREG(reached.st_mode)) {
    // Opened where the walk found it, not through the links again: one of them may have been
    // exchanged since for a link the rules refuse.
    result = u32OpenDirect(target, links.directory_fd, links.end_name, false, &reached, look);
  } else {
    result = u32NameIn(target, links.directory_fd, links.end_name);
    struct stat named;
    if (result == ZAV_OK) {
      bool found =
          fstatat(target.directory_fd, target.target_name, &named, AT_SYMLINK_NOFOLLOW) == 0;
      bool same = found && SameFile(named, reached);
      bool other_regular = found && !same && S_ISREG(named.st_mode);
      if (same || (other_regular && last_look)) {
        result = u32TakeRegularFile(target, named);
      } else if (other_regular) {
        *look = Look::kRaced;
      } else {
        result = ZAV_WRITE_FAILED;
      }
    }
  }
  ReleasePathWalk(&links);
  return result;
}

// One look at the target named name in the directory held by holder (a path descriptor the walk
// reached).
uint32_t u32LookOnce(OutputTarget& target, int holder, const char* name, bool last_look,
                     Look* look) {
  *look = Look::kDone;
  target.existed = false;
  struct stat entry;
  if (fstatat(holder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name that does not exist yet: the temporary file goes into the directory and is renamed
    // (or named) to the name.
    return errno == ENOENT ? u32NameIn(target, holder, name) : ZAV_WRITE_FAILED;
  }
  target.existed = true;
  if (S_ISLNK(entry.st_mode)) return u32LookThroughLinks(target, holder, name, last_look, look);
  if (!S_ISREG(entry.st_mode)) return u32OpenDirect(target, holder, name, false, &entry, look);
  uint32_t result = u32NameIn(target, holder, name);
  return result == ZAV_OK ? u32TakeRegularFile(target, entry) : result;
}

}  // namespace

uint32_t u32LocateTarget(OutputTarget& target, const char* path, unsigned new_file_mode) {
  const unsigned new_mode =
      target.options.fixed_access ? new_file_mode & 07777 : new_file_mode & 0777 & ~CurrentUmask();
  const std::size_t prefix = DirectoryPrefixLength(path);
  const char* name = path + prefix;
  if (name[0] == '\0') return ZAV_WRITE_FAILED;  // a path that ends in '/' names a directory
  uint32_t result = ZAV_OK;
  int holder = WalkToDirectory(path, prefix, &result);
  if (holder < 0) return result;
  for (int attempt = 1;; ++attempt) {
    target.final_mode = new_mode;
    target.keep_owner = false;
    Look look = Look::kDone;
    result = u32LookOnce(target, holder, name, attempt == kLooks, &look);
    if (result != ZAV_OK || look == Look::kDone) break;
    if (attempt == kLooks) {
      result = ZAV_WRITE_FAILED;
      break;
    }
  }
  close(holder);
  return result;
}

}  // namespace zav
