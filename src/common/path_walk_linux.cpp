// The walk of a path by descriptors (path_walk.h): each component opened with O_PATH | O_NOFOLLOW
// relative to the directory before it, looked at through its descriptor, checked, and each link
// read through its own descriptor and walked in turn. Nothing is looked up by a name longer than
// one component, so no directory on the way can be exchanged between its check and its use.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/path_walk.h"

namespace zav {
namespace {

static_assert(kWalkFromWorkingDirectory == AT_FDCWD);
static_assert(kWalkNameBytes == NAME_MAX + 1);

constexpr int kMostLinks = 40;  // the kernel's own bound on the links of one lookup
constexpr std::size_t kTextBytes = PATH_MAX;

bool UserOrRoot(uid_t owner) { return owner == geteuid() || owner == 0; }
bool Sticky(const struct stat& directory) { return (directory.st_mode & S_ISVTX) != 0; }
bool WritableByOthers(const struct stat& directory) {
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The rule a directory on the way breaks.
WalkStop DirectoryStop(PathRules rules, const struct stat& directory) {
  if (rules != PathRules::kKey) return WalkStop::kNone;
  if (!Sticky(directory)) {
    // Anyone who may write it may put an entry of their choosing in place of the next step.
    if ((directory.st_mode & S_IWOTH) != 0) return WalkStop::kDirectoryWritableByOthers;
    if ((directory.st_mode & S_IWGRP) != 0) return WalkStop::kDirectoryWritableByGroup;
  }
  // Its owner may change its mode, and, if it is sticky, remove or rename any entry in it.
  if (!UserOrRoot(directory.st_uid)) return WalkStop::kDirectoryOwnedByAnotherUser;
  return WalkStop::kNone;
}

// The rule a link in holder breaks. A link's owner is whoever made it, since nobody may change
// a link's owner but root: it says who chose where the link leads.
WalkStop LinkStop(PathRules rules, const struct stat& link, const struct stat& holder) {
  const uid_t owner = link.st_uid;
  if (rules == PathRules::kKey) {
    if (!UserOrRoot(owner)) return WalkStop::kLinkOwnedByAnotherUser;
    if (Sticky(holder) && WritableByOthers(holder) && owner != geteuid() &&
        owner != holder.st_uid) {
      return WalkStop::kLinkPlacedByAnotherUser;
    }
    return WalkStop::kNone;
  }
  if (WritableByOthers(holder) && !UserOrRoot(owner) && owner != holder.st_uid) {
    return WalkStop::kLinkPlacedByAnotherUser;
  }
  return WalkStop::kNone;
}

bool OnProc(int fd) {
  struct statfs file_system;
  return fstatfs(fd, &file_system) == 0 &&
         static_cast<long>(file_system.f_type) == static_cast<long>(PROC_SUPER_MAGIC);
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// One walk's state: the directory reached so far, the text still to walk, and the text walked.
class Walker {
 public:
  Walker(const WalkOptions& options, PathWalk* walk) : options_(options), walk_(walk) {}
  ~Walker() {
    CloseIfOpen(&current_);
    std::free(block_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  bool Run(const char* path, int start_fd);

 private:
  struct Component {
    char name[kWalkNameBytes];
    bool last;      // nothing but slashes follows it
    bool trailing;  // a slash follows it: it must be a directory
  };

  bool Start(const char* path, int start_fd);
  int Open(const Component& component) const;
  // Takes the next component off the text still to walk; false when none is left.
  bool Next(Component* component, bool* too_long);
  bool EnterRoot();
  bool Enter(int fd, const struct stat& info, const char* name);
  bool Parent();
  bool Link(int fd, const struct stat& info, const Component& component);
  bool KernelLink(const Component& component);

  bool EndAtCurrent();
  bool EndAt(int fd, const char* name);
  bool Stop(WalkStop stop, const char* name, int error = 0);
  bool Failed(const char* name, int error) { return Stop(WalkStop::kSystemError, name, error); }

  void WhereAppend(const char* name);
  void WherePop();

  const WalkOptions& options_;
  PathWalk* walk_;
  int current_ = -1;
  struct stat current_info_ = {};
  char* block_ = nullptr;  // three texts of kTextBytes: pending_, spare_, where_
  char* pending_ = nullptr;
  char* spare_ = nullptr;
  char* where_ = nullptr;
  std::size_t position_ = 0;  // in pending_
  int links_ = 0;
  bool ended_ = false;
};

bool Walker::Run(const char* path, int start_fd) {
  if (!Start(path, start_fd)) return false;
  for (;;) {
    Component component;
    bool too_long = false;
    if (!Next(&component, &too_long)) {
      return too_long ? Failed(nullptr, ENAMETOOLONG) : EndAtCurrent();
    }
    if (std::strcmp(component.name, ".") == 0) {
      if (component.last) return EndAtCurrent();
      continue;
    }
    if (std::strcmp(component.name, "..") == 0) {
      if (!Parent()) return false;
      if (component.last) return EndAtCurrent();
      continue;
    }
    int fd = Open(component);
    if (fd < 0) {
      int error = errno;
      if (error == ENOENT && component.last && !component.trailing && options_.end_may_be_missing) {
        return EndAt(-1, component.name);
      }
      return Failed(component.name, error);
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
      int error = errno;
      close(fd);
      return Failed(component.name, error);
    }
    if (S_ISLNK(info.st_mode)) {
      if (component.last && !component.trailing && !options_.follow_end) {
        return EndAt(fd, component.name);
      }
      if (!Link(fd, info, component)) return false;
      if (ended_) return true;  // at a kernel link, which ends the walk
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (component.last) {
        WalkStop stop = DirectoryStop(options_.rules, info);
        if (stop == WalkStop::kNone) return EndAt(fd, component.name);
        close(fd);
        return Stop(stop, component.name);
      }
      if (!Enter(fd, info, component.name)) return false;
      continue;
    }
    if (!component.last || component.trailing) {
      close(fd);
      return Failed(component.name, ENOTDIR);
    }
    return EndAt(fd, component.name);
  }
}

bool Walker::Start(const char* path, int start_fd) {
  if (path == nullptr || path[0] == '\0') return Failed(nullptr, ENOENT);
  std::size_t length = std::strlen(path);
  if (length >= kTextBytes) return Failed(nullptr, ENAMETOOLONG);
  block_ = static_cast<char*>(std::malloc(3 * kTextBytes));
  if (block_ == nullptr) return Stop(WalkStop::kOutOfMemory, nullptr);
  pending_ = block_;
  spare_ = block_ + kTextBytes;
  where_ = block_ + 2 * kTextBytes;
  std::memcpy(pending_, path, length + 1);
  where_[0] = '\0';
  if (path[0] == '/') return EnterRoot();
  // The starting directory is held by reference: the entries above it cannot change what it is.
  current_ = start_fd == AT_FDCWD ? open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                  : fcntl(start_fd, F_DUPFD_CLOEXEC, 0);
  if (current_ < 0 || fstat(current_, &current_info_) != 0) return Failed(nullptr, errno);
  if (!S_ISDIR(current_info_.st_mode)) return Failed(nullptr, ENOTDIR);
  return Stop(DirectoryStop(options_.rules, current_info_), nullptr);
}

// A path descriptor of the component, not following a link. One that must be a directory is
// asked for as one first: that also mounts an automounted directory there, where a path
// descriptor of the mount point alone would lead into the empty directory under the mount.
int Walker::Open(const Component& component) const {
  constexpr int kFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  if (!component.last || component.trailing) {
    int fd = openat(current_, component.name, kFlags | O_DIRECTORY);
    if (fd >= 0 || errno != ENOTDIR) return fd;  // else a link, or a file where none may be
  }
  return openat(current_, component.name, kFlags);
}

bool Walker::Next(Component* component, bool* too_long) {
  const char* text = pending_ + position_;
  while (*text == '/') ++text;
  if (*text == '\0') return false;
  const char* end = text;
  while (*end != '\0' && *end != '/') ++end;
  auto length = static_cast<std::size_t>(end - text);
  if (length >= kWalkNameBytes) {
    *too_long = true;
    return false;
  }
  std::memcpy(component->name, text, length);
  component->name[length] = '\0';
  const char* after = end;
  while (*after == '/') ++after;
  component->last = *after == '\0';
  component->trailing = *end == '/';
  position_ = static_cast<std::size_t>(end - pending_);
  return true;
}

bool Walker::EnterRoot() {
  CloseIfOpen(&current_);
  std::memcpy(where_, "/", 2);
  current_ = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current_ < 0 || fstat(current_, &current_info_) != 0) return Failed(nullptr, errno);
  return Stop(DirectoryStop(options_.rules, current_info_), nullptr);
}

// fd, a directory named name in the current one, becomes the current directory if it passes.
bool Walker::Enter(int fd, const struct stat& info, const char* name) {
  WalkStop stop = DirectoryStop(options_.rules, info);
  if (stop != WalkStop::kNone) {
    close(fd);
    return Stop(stop, name);
  }
  CloseIfOpen(&current_);
  current_ = fd;
  current_info_ = info;
  WhereAppend(name);
  return true;
}

// ".." is the parent of the directory reached, as the kernel has it (a mount's parent at the top
// of a mount, "/" itself at the root), and must pass as any directory on the way.
bool Walker::Parent() {
  int fd = openat(current_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    int error = errno;
    if (fd >= 0) close(fd);
    return Failed("..", error);
  }
  WherePop();
  WalkStop stop = DirectoryStop(options_.rules, info);
  if (stop != WalkStop::kNone) {
    close(fd);
    return Stop(stop, nullptr);
  }
  CloseIfOpen(&current_);
  current_ = fd;
  current_info_ = info;
  return true;
}

// A link in the current directory: checked, read through its own descriptor (which fd is, and
// which this closes), and its text put in front of the rest of the path.
bool Walker::Link(int fd, const struct stat& info, const Component& component) {
  if (++links_ > kMostLinks) {
    close(fd);
    return Failed(component.name, ELOOP);
  }
  if (OnProc(fd)) {
    close(fd);
    return KernelLink(component);
  }
  WalkStop stop = LinkStop(options_.rules, info, current_info_);
  if (stop != WalkStop::kNone) {
    close(fd);
    return Stop(stop, component.name);
  }
  ssize_t length = readlinkat(fd, "", spare_, kTextBytes);
  int error = errno;
  close(fd);
  if (length < 0) return Failed(component.name, error);
  if (length == 0) return Failed(component.name, ENOENT);
  const char* rest = pending_ + position_;
  std::size_t rest_length = std::strlen(rest);
  if (static_cast<std::size_t>(length) + rest_length >= kTextBytes) {
    return Failed(component.name, ENAMETOOLONG);
  }
  std::memcpy(spare_ + length, rest, rest_length + 1);
  char* walked = pending_;
  pending_ = spare_;
  spare_ = walked;
  position_ = 0;
  return pending_[0] == '/' ? EnterRoot() : true;
}

// The kernel's own links on /proc (/proc/self, /proc/self/fd/N) have a text that is not their
// target: the kernel follows them, from the directory the walk holds. What they lead to is this
// process's own (its directory, an open file), not an entry anybody else chose.
bool Walker::KernelLink(const Component& component) {
  int fd = openat(current_, component.name, O_PATH | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    int error = errno;
    if (fd >= 0) close(fd);
    return Failed(component.name, error);
  }
  if (component.last && (!component.trailing || S_ISDIR(info.st_mode))) {
    walk_->end_through_kernel_link = true;
    return EndAt(fd, component.name);
  }
  if (!S_ISDIR(info.st_mode)) {
    close(fd);
    return Failed(component.name, ENOTDIR);
  }
  return Enter(fd, info, component.name);
}

bool Walker::EndAtCurrent() {
  walk_->end_fd = fcntl(current_, F_DUPFD_CLOEXEC, 0);
  if (walk_->end_fd < 0) return Failed(nullptr, errno);
  walk_->directory_fd = current_;
  current_ = -1;
  std::memcpy(walk_->end_name, ".", 2);
  ended_ = true;
  return true;
}

bool Walker::EndAt(int fd, const char* name) {
  walk_->directory_fd = current_;
  current_ = -1;
  walk_->end_fd = fd;
  std::memcpy(walk_->end_name, name, std::strlen(name) + 1);
  ended_ = true;
  return true;
}

// Ends the walk at name in the current directory (null: the current directory itself) unless
// stop is kNone, which lets it go on.
bool Walker::Stop(WalkStop stop, const char* name, int error) {
  if (stop == WalkStop::kNone) return true;
  walk_->stop = stop;
  walk_->error = error;
  CloseIfOpen(&current_);
  if (!options_.want_where || where_ == nullptr) return false;
  std::size_t base = std::strlen(where_);
  std::size_t extra = name != nullptr ? std::strlen(name) + 1 : 0;
  walk_->where = static_cast<char*>(std::malloc(base + extra + 2));
  if (walk_->where == nullptr) return false;
  if (base == 0 && name == nullptr) {
    std::memcpy(walk_->where, ".", 2);  // the working directory a relative walk started from
    return false;
  }
  std::memcpy(walk_->where, where_, base + 1);
  if (name != nullptr) {
    if (base != 0 && where_[base - 1] != '/') walk_->where[base++] = '/';
    std::memcpy(walk_->where + base, name, extra);
  }
  return false;
}

void Walker::WhereAppend(const char* name) {
  std::size_t base = std::strlen(where_);
  std::size_t length = std::strlen(name);
  bool slash = base != 0 && where_[base - 1] != '/';
  if (base + slash + length >= kTextBytes) return;  // the text is for messages only
  if (slash) where_[base++] = '/';
  std::memcpy(where_ + base, name, length + 1);
}

void Walker::WherePop() {
  std::size_t base = std::strlen(where_);
  char* slash = std::strrchr(where_, '/');
  const char* last = slash != nullptr ? slash + 1 : where_;
  if (std::strcmp(where_, "/") == 0) return;
  if (base == 0 || std::strcmp(last, "..") == 0) {
    WhereAppend("..");
  } else if (slash == nullptr) {
    where_[0] = '\0';
  } else {
    slash[slash == where_ ? 1 : 0] = '\0';
  }
}

}  // namespace

bool WalkPath(const char* path, const WalkOptions& options, PathWalk* walk, int start_fd) {
  ReleasePathWalk(walk);
  Walker walker(options, walk);
  if (walker.Run(path, start_fd)) return true;
  if (walk->stop == WalkStop::kNone) walk->stop = WalkStop::kSystemError;
  CloseIfOpen(&walk->directory_fd);
  CloseIfOpen(&walk->end_fd);
  return false;
}

void ReleasePathWalk(PathWalk* walk) {
  CloseIfOpen(&walk->directory_fd);
  CloseIfOpen(&walk->end_fd);
  std::free(walk->where);
  *walk = PathWalk{};
}

int OpenWalkedFile(const PathWalk& walk, int flags) {
  struct stat walked;
  if (walk.end_fd < 0 || fstat(walk.end_fd, &walked) != 0) return -1;
  if (!S_ISREG(walked.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  int follow = walk.end_through_kernel_link ? 0 : O_NOFOLLOW;
  int fd = openat(walk.directory_fd, walk.end_name, flags | O_CLOEXEC | O_NOCTTY | follow);
  if (fd < 0) return -1;
  struct stat opened;
  int error = 0;
  if (fstat(fd, &opened) != 0) {
    error = errno;
  } else if (opened.st_dev != walked.st_dev || opened.st_ino != walked.st_ino) {
    error = EXDEV;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool WalkFindsNothing(const char* path, PathRules rules) {
  PathWalk walk;
  WalkOptions options;
  options.rules = rules;
  options.follow_end = false;
  options.end_may_be_missing = true;
  bool reached = WalkPath(path, options, &walk);
  bool nothing =
      reached ? walk.end_fd < 0 : walk.stop == WalkStop::kSystemError && walk.error == ENOENT;
  ReleasePathWalk(&walk);
  return nothing;
}

}  // namespace zav
