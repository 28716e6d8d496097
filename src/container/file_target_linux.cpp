// The primitives of an output on Linux: a regular target is replaced through a temporary file in
// its directory, unnamed until complete where the file system allows, by renameat through one
// directory descriptor; anything else is written directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/heap_object.h"
#include "container/file_target.h"
#include "container/output_target_linux.h"
#include "container/write_signals_linux.h"
#include "zav.h"

namespace zav {
namespace {

// Makes the rename in the directory durable: through the directory where it could be opened for
// reading; otherwise (search and write only, 0300), and where the file system cannot sync a
// directory, through the whole file system that holds it, reached by the new file's descriptor.
void SyncDirectory(OutputTarget& target) {
  if (target.directory_syncable && fsync(target.directory_fd) == 0) return;
  target.durability_confirmed = syncfs(target.fd) == 0;
}

}  // namespace

uint32_t u32ResolveTarget(const char* path, unsigned new_file_mode, const OutputOptions& options,
                          OutputTarget** target) {
  *target = nullptr;
  auto* state = NewObject<OutputTarget>();
  if (state == nullptr) return ZAV_OUT_OF_MEMORY;
  state->options = options;
  uint32_t result = u32LocateTarget(*state, path, new_file_mode);
  if (result != ZAV_OK) {
    RemoveTemporary(*state);
    ReleaseTarget(state);
    return result;
  }
  *target = state;
  return ZAV_OK;
}

bool IsWrittenDirectly(const OutputTarget& target) { return target.direct; }

bool NamedSomething(const OutputTarget& target) { return target.existed; }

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
  // The owner where we may (only a privileged caller can give a file away; where the change is
  // refused the replacement stays the caller's), then the mode: the content is complete, so it
  // may now be as open as the target is to be.
  if (target.keep_owner && fchown(target.fd, target.owner_uid, target.owner_gid) != 0) {
    target.keep_owner = false;
  }
  // A key file's group, asked for: it must be given.
  const long group = target.options.fixed_access ? target.options.group : kKeepGroup;
  if (group != kKeepGroup &&
      fchown(target.fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0) {
    return false;
  }
  if (fchmod(target.fd, target.final_mode) != 0 || fsync(target.fd) != 0) return false;
  // The descriptor that wrote is closed here, while a failure its close reports can still
  // refuse the output; a duplicate stays to name the file and to reach its file system.
  int kept = fcntl(target.fd, F_DUPFD_CLOEXEC, 0);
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

bool TargetStillReplaceable(const OutputTarget& target) {
  struct stat now;
  if (fstatat(target.directory_fd, target.target_name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  return S_ISREG(now.st_mode);
}

bool ReplaceTarget(OutputTarget& target) {
  if (target.fd < 0 || target.temporary_name[0] == '\0') return false;
  if (renameat(target.directory_fd, target.temporary_name, target.directory_fd,
               target.target_name) != 0) {
    return false;
  }
  // The temporary file is the target now: nothing of it may be removed any more, and the call
  // has succeeded whatever the sync below can do.
  target.temporary_name[0] = '\0';
  SyncDirectory(target);
  CloseIfOpen(&target.fd);
  return true;
}

Attempt PlaceWithoutReplacing(OutputTarget& target) {
  if (target.fd < 0) return Attempt::kFailed;
  int placed = -1;
  if (target.temporary_name[0] == '\0') {
    // The unnamed file gets the target's name itself; linkat never replaces a name.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", target.fd);
    placed = linkat(AT_FDCWD, link, target.directory_fd, target.target_name, AT_SYMLINK_FOLLOW);
  } else {
    placed = renameat2(target.directory_fd, target.temporary_name, target.directory_fd,
                       target.target_name, RENAME_NOREPLACE);
    if (placed != 0 && errno == EINVAL) {
      // A file system that cannot rename without replacing: a second name, which fails on an
      // existing one, then the temporary name goes.
      placed = linkat(target.directory_fd, target.temporary_name, target.directory_fd,
                      target.target_name, 0);
      if (placed == 0) (void)unlinkat(target.directory_fd, target.temporary_name, 0);
    }
  }
  if (placed != 0) return errno == EEXIST ? Attempt::kNameTaken : Attempt::kFailed;
  // In place: nothing of it may be removed any more.
  target.temporary_name[0] = '\0';
  SyncDirectory(target);
  CloseIfOpen(&target.fd);
  return Attempt::kDone;
}

bool DurabilityConfirmed(const OutputTarget& target) { return target.durability_confirmed; }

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
}

void ReleaseTarget(OutputTarget* target) {
  if (target == nullptr) return;
  CloseIfOpen(&target->fd);
  CloseIfOpen(&target->directory_fd);
  std::free(target->target_name);
  DeleteObject(target);
}

uint64_t NameSeed() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
         (static_cast<uint64_t>(getpid()) << 40);
}

}  // namespace zav
