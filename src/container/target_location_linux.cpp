// Where an output on Linux goes: the path's directory reached by the walk of common/path_walk.h
// under the output's rules (so that a link another user placed in a directory others may write is
// refused wherever it stands on the path), the target's last name opened from that directory as
// the kernel resolves it (so that its protections for links, files and FIFOs in shared
// directories apply), checked to be what the walk and the look saw, and then either written
// directly or replaced by name in the directory where its links end. Nothing after the walk looks
// a path up by more than one name, so no directory on the way can be exchanged in between.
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

// Whether what the open gave is what the walk of the final links reached: the file at their end,
// or, for a link to nothing, the file the open created under the name the walk ended at.
bool IsWalkedEnd(const PathWalk& links, const struct stat& opened) {
  struct stat walked;
  if (links.end_fd >= 0) return fstat(links.end_fd, &walked) == 0 && SameFile(walked, opened);
  return fstatat(links.directory_fd, links.end_name, &walked, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(walked, opened);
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

// The target is replaced under name in the directory walked (a path descriptor): the state's
// directory and name, checked to hold the opened file still.
uint32_t u32NameIn(OutputTarget& target, int walked, const char* name, const struct stat* opened) {
  target.target_name = CopyString(name, std::strlen(name));
  if (target.target_name == nullptr) return ZAV_OUT_OF_MEMORY;
  target.directory_fd = DirectoryFrom(walked, &target.directory_syncable);
  if (target.directory_fd < 0) return ZAV_WRITE_FAILED;
  if (opened == nullptr) return ZAV_OK;
  struct stat named;
  // A file that is no longer under that name cannot be replaced by a rename to it.
  if (fstatat(target.directory_fd, target.target_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(named, *opened)) {
    return ZAV_WRITE_FAILED;
  }
  return IsMountedOverItsName(target) ? ZAV_WRITE_FAILED : ZAV_OK;
}

// The target named name in the directory held by holder (a path descriptor the walk reached).
uint32_t u32LocateIn(OutputTarget& target, int holder, const char* name) {
  struct stat entry;
  if (fstatat(holder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name that does not exist yet: the temporary file goes into the directory and is renamed
    // to the name.
    return errno == ENOENT ? u32NameIn(target, holder, name, nullptr) : ZAV_WRITE_FAILED;
  }
  const bool is_link = S_ISLNK(entry.st_mode);
  // The links at the end are walked under the same rules, from the directory, to the file (or
  // the missing name) they lead to, or to the open file one of /proc's links names.
  PathWalk links;
  if (is_link) {
    WalkOptions options;
    options.rules = PathRules::kOutput;
    options.end_may_be_missing = true;
    if (!WalkPath(name, options, &links, holder)) {
      uint32_t failure = WalkFailure(links);
      ReleasePathWalk(&links);
      return failure;
    }
  }
  const bool dangling = is_link && links.end_fd < 0;
  // The kernel resolves the last name from the directory: its protections in a shared sticky
  // directory apply with O_CREAT, which also creates the file a dangling link names, as a plain
  // create would; no O_TRUNC, so a replaced file keeps its content until the new one is complete.
  int fd = openat(holder, name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat opened;
  // What was opened must be what was looked at: a name that changed in between (a link put in a
  // file's place, a link on the way redirected) leaves nothing the look decided standing.
  if (fd < 0 || fstat(fd, &opened) != 0 ||
      !(is_link ? IsWalkedEnd(links, opened) : SameFile(entry, opened))) {
    if (fd >= 0) close(fd);
    ReleasePathWalk(&links);
    return ZAV_WRITE_FAILED;
  }
  // A device, FIFO or terminal cannot be replaced by rename; it is written as it is. So is the
  // file one of /proc's links names, or a file with no name to put a replacement under (an
  // unlinked or memory file): that very file is the output, truncated as a plain open would.
  const bool nameless = opened.st_nlink == 0 || (is_link && links.end_through_kernel_link);
  if (!S_ISREG(opened.st_mode) || nameless) {
    ReleasePathWalk(&links);
    if (S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
      close(fd);
      return ZAV_WRITE_FAILED;
    }
    target.fd = fd;
    target.direct = true;
    return ZAV_OK;
  }
  close(fd);
  if (dangling) {
    target.created_target = true;
    target.created_device = opened.st_dev;
    target.created_inode = opened.st_ino;
  }
  uint32_t result = is_link ? u32NameIn(target, links.directory_fd, links.end_name, &opened)
                            : u32NameIn(target, holder, name, &opened);
  ReleasePathWalk(&links);
  if (result != ZAV_OK || dangling) return result;
  target.final_mode = opened.st_mode & 07777;
  target.keep_owner = opened.st_uid != geteuid() || opened.st_gid != getegid();
  target.owner_uid = opened.st_uid;
  target.owner_gid = opened.st_gid;
  return ZAV_OK;
}

}  // namespace

uint32_t u32LocateTarget(OutputTarget& target, const char* path, unsigned new_file_mode) {
  target.final_mode = new_file_mode & 0777 & ~CurrentUmask();
  const std::size_t prefix = DirectoryPrefixLength(path);
  const char* name = path + prefix;
  if (name[0] == '\0') return ZAV_WRITE_FAILED;  // a path that ends in '/' names a directory
  uint32_t result = ZAV_OK;
  int holder = WalkToDirectory(path, prefix, &result);
  if (holder < 0) return result;
  result = u32LocateIn(target, holder, name);
  close(holder);
  return result;
}

}  // namespace zav
