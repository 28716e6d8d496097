// Where an output on Linux goes: the path looked at, opened as the kernel resolves it (so that its
// protections for links, files and FIFOs in shared directories apply), checked to be what was
// looked at, and then either written directly or located by name in its directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "container/descriptor_link_linux.h"
#include "container/output_target_linux.h"
#include "container/path_text.h"
#include "container/umask_linux.h"
#include "zav.h"

namespace zav {
namespace {

// A directory for openat and renameat: readable where it may be, so that it can be fsync'ed;
// otherwise (search and write but no read, 0300) a path descriptor, which cannot be.
int OpenDirectory(const char* path, bool* syncable) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *syncable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// The directory part of path as its own string ("." for a bare name), or null.
char* DirectoryOf(const char* path) {
  std::size_t prefix = DirectoryPrefixLength(path);
  return prefix != 0 ? CopyString(path, prefix) : CopyString(".", 1);
}

// A link that someone else placed in a shared sticky directory (sticky, writable by all, the link
// owned by neither the caller nor the directory's owner) is not followed: the rule of the
// kernel's fs.protected_symlinks, applied to what lstat saw whatever the setting, so that it holds
// even where a name changes between that look and the open.
uint32_t u32IsForeignLinkInSharedDirectory(const char* path, const struct stat& link,
                                           bool* foreign) {
  *foreign = false;
  char* directory = DirectoryOf(path);
  if (directory == nullptr) return ZAV_OUT_OF_MEMORY;
  struct stat holder;
  bool known = stat(directory, &holder) == 0;
  std::free(directory);
  if (!known) {
    *foreign = true;  // a directory that cannot be looked at cannot be vouched for
    return ZAV_OK;
  }
  bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
  *foreign = shared && link.st_uid != geteuid() && link.st_uid != holder.st_uid;
  return ZAV_OK;
}

// Whether path names the opened file in its directory; on success the directory and the name
// are the target's. path is overwritten: its directory part is cut off in place.
bool LocateAt(OutputTarget& target, char* path, const struct stat& opened, uint32_t* result) {
  std::size_t prefix = DirectoryPrefixLength(path);
  target.target_name = CopyString(path + prefix, std::strlen(path + prefix));
  if (target.target_name == nullptr) {
    *result = ZAV_OUT_OF_MEMORY;
    return false;
  }
  if (target.target_name[0] == '\0') return false;
  if (prefix != 0) {
    path[prefix] = '\0';
  } else {
    path[0] = '.';
    path[1] = '\0';
  }
  target.directory_fd = OpenDirectory(path, &target.directory_syncable);
  struct stat named;
  return target.directory_fd >= 0 &&
         fstatat(target.directory_fd, target.target_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(named, opened);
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

enum class Located { kNamed, kNameless, kUnnameable };

// Where the opened regular file has its name: the kernel's name for the descriptor (/proc), or,
// where that cannot be read back (no /proc, or a name longer than PATH_MAX) or does not lead back
// to the file, the caller's own path to it (own_name; null when there is none). Either counts
// only when it names the very file that was opened. A file with no name left
// (unlinked, a memory file) is kNameless: it is written in place. A file that has a name that
// cannot be found is kUnnameable and refused: writing it in place would destroy it on a failure.
Located LocateOpened(OutputTarget& target, int fd, const struct stat& opened, const char* own_name,
                     uint32_t* result) {
  *result = ZAV_OK;
  if (opened.st_nlink == 0) return Located::kNameless;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char* where = static_cast<char*>(std::malloc(PATH_MAX + 1));
  if (where == nullptr) {
    *result = ZAV_OUT_OF_MEMORY;
    return Located::kUnnameable;
  }
  Located located = Located::kUnnameable;
  ssize_t length = readlink(link, where, PATH_MAX);
  if (length > 0 && length < PATH_MAX && where[0] == '/') {
    where[length] = '\0';
    if (LocateAt(target, where, opened, result)) located = Located::kNamed;
  }
  if (located != Located::kNamed && *result == ZAV_OK && own_name != nullptr) {
    std::free(target.target_name);
    target.target_name = nullptr;
    CloseIfOpen(&target.directory_fd);
    // The open succeeded, so the caller's path fits the kernel's limit.
    std::size_t own_length = std::strlen(own_name);
    if (own_length <= PATH_MAX) {
      std::memcpy(where, own_name, own_length + 1);
      if (LocateAt(target, where, opened, result)) located = Located::kNamed;
    }
  }
  std::free(where);
  return located;
}

// A name that does not exist yet: the temporary file goes into the directory the kernel resolves
// from the path, and is renamed to the name.
uint32_t u32ResolveNewName(OutputTarget& target, const char* path) {
  std::size_t prefix = DirectoryPrefixLength(path);
  if (path[prefix] == '\0') return ZAV_WRITE_FAILED;
  target.target_name = CopyString(path + prefix, std::strlen(path + prefix));
  char* directory = DirectoryOf(path);
  if (target.target_name == nullptr || directory == nullptr) {
    std::free(directory);
    return ZAV_OUT_OF_MEMORY;
  }
  target.directory_fd = OpenDirectory(directory, &target.directory_syncable);
  std::free(directory);
  return target.directory_fd >= 0 ? ZAV_OK : ZAV_WRITE_FAILED;
}

}  // namespace

uint32_t u32LocateTarget(OutputTarget& target, const char* path, unsigned new_file_mode) {
  target.final_mode = new_file_mode & 0777 & ~CurrentUmask();
  struct stat entry;
  if (lstat(path, &entry) != 0) {
    return errno == ENOENT ? u32ResolveNewName(target, path) : ZAV_WRITE_FAILED;
  }
  const bool is_link = S_ISLNK(entry.st_mode);
  if (is_link) {
    bool foreign = false;
    uint32_t result = u32IsForeignLinkInSharedDirectory(path, entry, &foreign);
    if (result != ZAV_OK) return result;
    if (foreign) return ZAV_WRITE_FAILED;
  }
  // The kernel resolves the rest: links, including /proc's links to open descriptors, and the
  // protections that a create in a shared sticky directory is subject to. O_CREAT makes those
  // apply, and creates the file a dangling link names, as a plain create would; no O_TRUNC, so
  // a replaced file keeps its content until the new one is complete.
  struct stat resolved;
  bool dangling = is_link && stat(path, &resolved) != 0 && errno == ENOENT;
  int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat opened;
  if (fd < 0) return ZAV_WRITE_FAILED;
  if (fstat(fd, &opened) != 0 || (!is_link && !SameFile(entry, opened))) {
    // What was opened is not what was looked at: the name changed in between (a link put in
    // its place, say), and nothing the look decided holds for it.
    close(fd);
    return ZAV_WRITE_FAILED;
  }
  if (!S_ISREG(opened.st_mode)) {
    // A device, FIFO or terminal cannot be replaced by rename; it is written as it is.
    target.fd = fd;
    target.direct = true;
    return ZAV_OK;
  }
  if (dangling) {
    target.created_target = true;
    target.created_device = opened.st_dev;
    target.created_inode = opened.st_ino;
  }
  // For a link, the caller's own path to the file is where its links lead.
  bool descriptor_link = false;
  char* end_of_links = nullptr;
  uint32_t result = is_link ? u32FollowFinalLinks(path, &descriptor_link, &end_of_links) : ZAV_OK;
  Located located = Located::kNameless;
  if (result == ZAV_OK && !descriptor_link) {
    located = LocateOpened(target, fd, opened, is_link ? end_of_links : path, &result);
  }
  std::free(end_of_links);
  if (result != ZAV_OK || located == Located::kUnnameable ||
      (located == Located::kNamed && IsMountedOverItsName(target))) {
    close(fd);
    return result != ZAV_OK ? result : ZAV_WRITE_FAILED;
  }
  if (located == Located::kNameless) {
    // The file a descriptor link names, or a file with no name to put a replacement under (an
    // unlinked or memory file): that very file is the output, truncated as a plain open would.
    target.created_target = false;
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      return ZAV_WRITE_FAILED;
    }
    target.fd = fd;
    target.direct = true;
    return ZAV_OK;
  }
  close(fd);
  if (!dangling) {
    target.final_mode = opened.st_mode & 07777;
    target.keep_owner = opened.st_uid != geteuid() || opened.st_gid != getegid();
    target.owner_uid = opened.st_uid;
    target.owner_gid = opened.st_gid;
  }
  return ZAV_OK;
}

}  // namespace zav
