// The output target on POSIX: opened as the kernel resolves the path, so that its protections for
// links, files and FIFOs in shared directories apply; a regular file with a name is replaced
// through a temporary file in its directory, by renameat through one directory descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "container/descriptor_link_posix.h"
#include "container/file_target.h"
#include "container/path_text.h"
#include "container/umask_posix.h"
#include "container/write_signals_posix.h"
#include "zav.h"

namespace zav {

struct OutputTarget {
  int fd = -1;          // the temporary file, or the target when written directly
  bool direct = false;  // fd is the target itself
  int directory_fd = -1;              // the directory of the target and the temporary file
  bool directory_syncable = false;    // opened for reading: fsync works on it
  char* target_name = nullptr;        // the target's name in that directory
  char temporary_name[kTemporaryNameBytes] = {};  // empty while the temporary has no name
  unsigned final_mode = 0;
  bool keep_owner = false;
  uid_t owner_uid = 0;
  gid_t owner_gid = 0;
  // A file created empty by opening a dangling link: removed again when the write fails.
  bool created_target = false;
  dev_t created_device = 0;
  ino_t created_inode = 0;
};

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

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
Located LocateOpened(OutputTarget& target, int fd, const struct stat& opened,
                     const char* own_name, uint32_t* result) {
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

uint32_t u32Resolve(OutputTarget& target, const char* path, unsigned new_file_mode) {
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

// Makes the rename in the directory durable: through the directory where it could be opened for
// reading; otherwise (search and write only, 0300), and where the file system cannot sync a
// directory, through the whole file system that holds it, reached by the new file's descriptor.
void SyncDirectory(const OutputTarget& target) {
  if (target.directory_syncable && fsync(target.directory_fd) == 0) return;
  (void)syncfs(target.fd);
}

}  // namespace

uint32_t u32ResolveTarget(const char* path, unsigned new_file_mode, OutputTarget** target) {
  *target = nullptr;
  auto* state = new (std::nothrow) OutputTarget;
  if (state == nullptr) return ZAV_OUT_OF_MEMORY;
  uint32_t result = u32Resolve(*state, path, new_file_mode);
  if (result != ZAV_OK) {
    RemoveTemporary(*state);
    ReleaseTarget(state);
    return result;
  }
  *target = state;
  return ZAV_OK;
}

bool IsWrittenDirectly(const OutputTarget& target) { return target.direct; }

Attempt CreateUnnamedTemporary(OutputTarget& target) {
  int fd = openat(target.directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    // The file systems without unnamed files, and kernels without them, say so in these ways.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Attempt::kUnsupported
                                                                      : Attempt::kFailed;
  }
  // It will be named through /proc's link to the descriptor (the name that needs no privilege);
  // where that link cannot be reached, the named temporary file serves.
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  struct stat through_link;
  struct stat own;
  if (stat(link, &through_link) != 0 || fstat(fd, &own) != 0 || !SameFile(through_link, own)) {
    close(fd);
    return Attempt::kUnsupported;
  }
  target.fd = fd;
  return Attempt::kDone;
}

Attempt CreateNamedTemporary(OutputTarget& target, const char* name) {
  // Private until the content is complete; MakeDurable gives it its final mode.
  int fd = openat(target.directory_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? Attempt::kNameTaken : Attempt::kFailed;
  target.fd = fd;
  std::memcpy(target.temporary_name, name, std::strlen(name) + 1);
  return Attempt::kDone;
}

bool WriteAll(OutputTarget& target, const uint8_t* data, std::size_t size) {
  if (target.fd < 0) return false;
  WriteSignalsHeld held;
  while (size > 0) {
    ssize_t done = write(target.fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      held.Discard(errno);
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool MakeDurable(OutputTarget& target) {
  if (target.fd < 0) return false;
  // The owner where we may (only a privileged caller can give a file away; otherwise the
  // replacement is the caller's), then the mode: the content is complete, so it may now be as
  // open as the target is to be.
  if (target.keep_owner) (void)fchown(target.fd, target.owner_uid, target.owner_gid);
  if (fchmod(target.fd, target.final_mode) != 0 || fsync(target.fd) != 0) return false;
  // The descriptor that wrote is closed here, while a failure its close reports can still
  // refuse the output; a duplicate stays to name the file and to reach its file system.
  int kept = dup(target.fd);
  bool closed = close(target.fd) == 0;
  target.fd = kept;
  return closed && kept >= 0;
}

Attempt NameTemporary(OutputTarget& target, const char* name) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", target.fd);
  if (linkat(AT_FDCWD, link, target.directory_fd, name, AT_SYMLINK_FOLLOW) != 0) {
    return errno == EEXIST ? Attempt::kNameTaken : Attempt::kFailed;
  }
  std::memcpy(target.temporary_name, name, std::strlen(name) + 1);
  return Attempt::kDone;
}

bool ReplaceTarget(OutputTarget& target) {
  if (target.fd < 0 || target.temporary_name[0] == '\0' ||
      renameat(target.directory_fd, target.temporary_name, target.directory_fd,
               target.target_name) != 0) {
    return false;
  }
  // The temporary file is the target now: nothing of it may be removed any more, and the call
  // has succeeded whatever the sync below can do.
  target.temporary_name[0] = '\0';
  target.created_target = false;
  SyncDirectory(target);
  CloseIfOpen(&target.fd);
  return true;
}

bool FinishDirect(OutputTarget& target) {
  int fd = target.fd;
  target.fd = -1;
  return fd >= 0 && close(fd) == 0;
}

void RemoveTemporary(OutputTarget& target) {
  CloseIfOpen(&target.fd);
  if (target.temporary_name[0] != '\0') {
    (void)unlinkat(target.directory_fd, target.temporary_name, 0);
    target.temporary_name[0] = '\0';
  }
  if (target.created_target && target.directory_fd >= 0 && target.target_name != nullptr) {
    // Only the empty file this writer made through a dangling link, and only while it is still
    // that file.
    struct stat named;
    if (fstatat(target.directory_fd, target.target_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == target.created_device && named.st_ino == target.created_inode &&
        named.st_size == 0) {
      (void)unlinkat(target.directory_fd, target.target_name, 0);
    }
  }
  target.created_target = false;
}

void ReleaseTarget(OutputTarget* target) {
  if (target == nullptr) return;
  CloseIfOpen(&target->fd);
  CloseIfOpen(&target->directory_fd);
  std::free(target->target_name);
  delete target;
}

uint64_t NameSeed() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
         (static_cast<uint64_t>(getpid()) << 40);
}

}  // namespace zav
