// POSIX descriptors rather than stdio streams: exact failure points, large blocks, and fsync.
#include "container/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "container/content_memory.h"
#include "zav.h"

namespace zav {
namespace {

constexpr int kTemporaryNameAttempts = 64;
constexpr char kTemporaryPrefix[] = ".zav-tmp-";
constexpr std::size_t kTemporaryHexDigits = 16;

// A number the kernel reports in a /proc status file ("Name:\tvalue"), read with one fixed
// buffer. False when the file or the field cannot be read.
bool ReadStatusField(const char* path, const char* field, int base, unsigned long long* value) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  std::size_t used = 0;
  ssize_t got;
  while (used < sizeof text - 1 && ((got = read(fd, text + used, sizeof text - 1 - used)) > 0 ||
                                    (got < 0 && errno == EINTR))) {
    if (got > 0) used += static_cast<std::size_t>(got);
  }
  close(fd);
  text[used] = '\0';
  const char* line = std::strstr(text, field);
  if (line == nullptr) return false;
  const char* start = line + std::strlen(field);
  char* end = nullptr;
  *value = std::strtoull(start, &end, base);
  return end != start;
}

// The signals pending for this thread alone (not for the whole process): bit n - 1 stands for
// signal n. False when it cannot tell.
bool ThreadPendingSignals(uint64_t* mask) {
  unsigned long long value = 0;
  if (!ReadStatusField("/proc/thread-self/status", "\nSigPnd:", 16, &value)) return false;
  *mask = value;
  return true;
}

bool PendingForThread(uint64_t mask, int signal) { return (mask >> (signal - 1) & 1) != 0; }

// Writing to a pipe whose reader has gone raises SIGPIPE, and writing past RLIMIT_FSIZE raises
// SIGXFSZ; by default either ends the process. The library reports the failed write instead: the
// two are blocked around its writes, and the one that a write raised is taken back before
// unblocking. A write raises its signal for the writing thread. One the host had pending for the
// same thread already has merged with it and is left alone; one pending for the whole process is
// a separate signal, and the thread's own is taken first.
class WriteSignalsHeld {
 public:
  WriteSignalsHeld() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGPIPE);
    sigaddset(&signals_, SIGXFSZ);
    held_ = pthread_sigmask(SIG_BLOCK, &signals_, &saved_) == 0;
    sigemptyset(&pending_before_);
    if (held_) sigpending(&pending_before_);
    if (sigismember(&pending_before_, SIGPIPE) == 1 || sigismember(&pending_before_, SIGXFSZ) == 1) {
      thread_pending_known_ = ThreadPendingSignals(&thread_pending_before_);
    }
  }
  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;
  ~WriteSignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

  // After a write failed with error: discards the signal it raised, and only that one.
  void Discard(int error) {
    int raised = error == EPIPE ? SIGPIPE : error == EFBIG ? SIGXFSZ : 0;
    if (!held_ || raised == 0) return;
    if (sigismember(&pending_before_, raised) == 1) {
      // Pending for the thread before, or unknown where: ours merged with the host's.
      if (!thread_pending_known_ || PendingForThread(thread_pending_before_, raised)) return;
      uint64_t now = 0;
      if (!ThreadPendingSignals(&now) || !PendingForThread(now, raised)) return;
    } else {
      sigset_t pending;
      if (sigpending(&pending) != 0 || sigismember(&pending, raised) != 1) return;
    }
    sigset_t just_that;
    sigemptyset(&just_that);
    sigaddset(&just_that, raised);
    const timespec no_wait = {0, 0};
    while (sigtimedwait(&just_that, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t signals_;
  sigset_t saved_;
  sigset_t pending_before_;
  uint64_t thread_pending_before_ = 0;
  bool thread_pending_known_ = false;
  bool held_ = false;
};

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Length of the directory part of path including its final slash; 0 when there is none.
std::size_t DirectoryPrefixLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

char* CopyString(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// A directory for openat and renameat: readable where it may be, so that it can be fsync'ed.
int OpenDirectory(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

uint64_t NameEntropy(int attempt) {
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(getpid()) << 40) ^ (static_cast<uint64_t>(++counter) << 20) ^
               static_cast<uint64_t>(attempt);
  // SplitMix64 finaliser: spreads the bits so that neighbouring names differ everywhere.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The process's umask without changing it: the kernel reports it in /proc. Where /proc cannot
// tell, umask() must be set to read it; 077 for that moment, so that a file another thread
// creates meanwhile is never looser than it asked.
unsigned CurrentUmask() {
  unsigned long long value = 0;
  if (ReadStatusField("/proc/self/status", "\nUmask:", 8, &value)) {
    return static_cast<unsigned>(value) & 0777;
  }
  mode_t saved = umask(077);
  umask(saved);
  return static_cast<unsigned>(saved) & 0777;
}

// Whether the links at the end of path lead to a link of /proc that names an open descriptor
// (/proc/self/fd/N, and /dev/fd/N or /dev/stdout through it): what such a path names is the
// descriptor's file, whatever name that file has or lost. The links are only looked at here;
// the target itself is opened as the kernel resolves the path.
uint32_t u32EndsAtDescriptorLink(const char* path, bool* descriptor_link) {
  constexpr long kProcSuperMagic = 0x9fa0;
  constexpr int kMaxLinks = 40;
  *descriptor_link = false;
  char* current = CopyString(path, std::strlen(path));
  char* text = static_cast<char*>(std::malloc(PATH_MAX + 1));
  uint32_t result = current != nullptr && text != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
  for (int hop = 0; result == ZAV_OK && hop < kMaxLinks; ++hop) {
    int fd = open(current, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) break;
    struct stat info;
    struct statfs where;
    bool link = fstat(fd, &info) == 0 && S_ISLNK(info.st_mode);
    bool on_proc = link && fstatfs(fd, &where) == 0 &&
                   static_cast<long>(where.f_type) == kProcSuperMagic;
    close(fd);
    if (!link) break;
    if (on_proc) {
      *descriptor_link = true;
      break;
    }
    ssize_t length = readlink(current, text, PATH_MAX);
    if (length <= 0 || length >= PATH_MAX) break;
    text[length] = '\0';
    std::size_t prefix = text[0] == '/' ? 0 : DirectoryPrefixLength(current);
    char* next = static_cast<char*>(std::malloc(prefix + static_cast<std::size_t>(length) + 1));
    if (next == nullptr) {
      result = ZAV_OUT_OF_MEMORY;
      break;
    }
    std::memcpy(next, current, prefix);
    std::memcpy(next + prefix, text, static_cast<std::size_t>(length) + 1);
    std::free(current);
    current = next;
  }
  std::free(text);
  std::free(current);
  return result;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

uint32_t InputFile::Open(const char* path) {
  Close();
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ZAV_READ_FAILED;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return ZAV_READ_FAILED;
  }
  fd_ = fd;
  permissions_ = info.st_mode & 0777;
  ahead_pos_ = ahead_end_ = 0;
  return ZAV_OK;
}

bool InputFile::Size(uint64_t* size) {
  off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return Seek(0);
}

bool InputFile::Seek(uint64_t offset) {
  ahead_pos_ = ahead_end_ = 0;
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

long InputFile::ReadSome(uint8_t* out, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd_, out, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

void InputFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  ahead_pos_ = ahead_end_ = 0;
}

// Where the kernel found a regular target: the directory that names it and the name, checked to
// name the very file that was opened.
struct OutputFile::Target {
  int fd = -1;
  struct stat info = {};
  int directory_fd = -1;
  char* name = nullptr;

  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    if (fd >= 0) close(fd);
    if (directory_fd >= 0) close(directory_fd);
    std::free(name);
  }

  // False when the file has no name that leads back to it (unlinked, a memory file, a file
  // outside this process's view of the file system); ZAV_OUT_OF_MEMORY through *result. The
  // kernel's name for the descriptor comes from /proc; where /proc is not mounted, a path that
  // is not itself a link (own_name) names the file as well.
  bool Locate(const char* own_name, uint32_t* result) {
    *result = ZAV_OK;
    if (info.st_nlink == 0) return false;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char* where = static_cast<char*>(std::malloc(PATH_MAX + 1));
    if (where == nullptr) {
      *result = ZAV_OUT_OF_MEMORY;
      return false;
    }
    ssize_t length = readlink(link, where, PATH_MAX);
    bool found = false;
    if (length > 0 && length < PATH_MAX && where[0] == '/') {
      where[length] = '\0';
      found = LocateAt(where, result);
    } else if (length < 0 && errno == ENOENT && own_name != nullptr) {
      std::size_t own_length = std::strlen(own_name);
      if (own_length <= PATH_MAX) {
        std::memcpy(where, own_name, own_length + 1);
        found = LocateAt(where, result);
      }
    }
    std::free(where);
    return found;
  }

 private:
  // Whether path (overwritten: its directory part is cut off in place) names the opened file.
  bool LocateAt(char* path, uint32_t* result) {
    std::size_t prefix = DirectoryPrefixLength(path);
    name = CopyString(path + prefix, std::strlen(path + prefix));
    if (name == nullptr) {
      *result = ZAV_OUT_OF_MEMORY;
      return false;
    }
    if (name[0] == '\0') return false;
    if (prefix != 0) {
      path[prefix] = '\0';
    } else {
      path[0] = '.';
      path[1] = '\0';
    }
    directory_fd = OpenDirectory(path);
    struct stat named;
    return directory_fd >= 0 && fstatat(directory_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(named, info);
  }
};

uint32_t OutputFile::Open(const char* path, unsigned new_file_mode) {
  Abandon();
  unsigned final_mode = new_file_mode & 0777 & ~CurrentUmask();
  struct stat entry;
  if (lstat(path, &entry) != 0) {
    return errno == ENOENT ? OpenNewName(path, final_mode) : ZAV_WRITE_FAILED;
  }
  // The kernel resolves the rest: links, including /proc's links to open descriptors, and the
  // protections that a create in a shared sticky directory is subject to. O_CREAT makes those
  // apply, and creates the file a dangling link names, as a plain create would; no O_TRUNC, so
  // a replaced file keeps its content until the new one is complete.
  struct stat resolved;
  bool dangling = S_ISLNK(entry.st_mode) && stat(path, &resolved) != 0 && errno == ENOENT;
  Target target;
  target.fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
  if (target.fd < 0 || fstat(target.fd, &target.info) != 0) return ZAV_WRITE_FAILED;
  if (!S_ISREG(target.info.st_mode)) {
    // A device, FIFO or terminal cannot be replaced by rename; it is written as it is.
    fd_ = target.fd;
    target.fd = -1;
    return ZAV_OK;
  }
  bool descriptor_link = false;
  uint32_t result = S_ISLNK(entry.st_mode) ? u32EndsAtDescriptorLink(path, &descriptor_link) : ZAV_OK;
  if (result != ZAV_OK) return result;
  if (descriptor_link || !target.Locate(S_ISLNK(entry.st_mode) ? nullptr : path, &result)) {
    if (result != ZAV_OK) return result;
    // The file a descriptor link names, or a file with no name to put a replacement under (an
    // unlinked or memory file): that very file is the output, truncated as a plain open would.
    if (ftruncate(target.fd, 0) != 0) return ZAV_WRITE_FAILED;
    fd_ = target.fd;
    target.fd = -1;
    return ZAV_OK;
  }
  created_target_ = dangling;
  if (dangling) {
    final_mode_ = final_mode;
    created_device_ = static_cast<uint64_t>(target.info.st_dev);
    created_inode_ = static_cast<uint64_t>(target.info.st_ino);
  } else {
    final_mode_ = target.info.st_mode & 07777;
    keep_owner_ = target.info.st_uid != geteuid() || target.info.st_gid != getegid();
    owner_uid_ = target.info.st_uid;
    owner_gid_ = target.info.st_gid;
  }
  return OpenReplacement(target);
}

uint32_t OutputFile::OpenNewName(const char* path, unsigned final_mode) {
  std::size_t prefix = DirectoryPrefixLength(path);
  if (path[prefix] == '\0') return ZAV_WRITE_FAILED;
  Target target;
  target.name = CopyString(path + prefix, std::strlen(path + prefix));
  char* directory = prefix != 0 ? CopyString(path, prefix) : CopyString(".", 1);
  if (target.name == nullptr || directory == nullptr) {
    std::free(directory);
    return ZAV_OUT_OF_MEMORY;
  }
  target.directory_fd = OpenDirectory(directory);
  std::free(directory);
  if (target.directory_fd < 0) return ZAV_WRITE_FAILED;
  final_mode_ = final_mode;
  return OpenReplacement(target);
}

// Takes the target's directory and name over and creates the temporary file beside it.
uint32_t OutputFile::OpenReplacement(Target& target) {
  directory_fd_ = target.directory_fd;
  target_name_ = target.name;
  target.directory_fd = -1;
  target.name = nullptr;
  uint32_t result = OpenTemporary();
  if (result != ZAV_OK) Abandon();
  return result;
}

uint32_t OutputFile::OpenTemporary() {
  std::size_t name_length = sizeof kTemporaryPrefix - 1 + kTemporaryHexDigits;
  temporary_name_ = static_cast<char*>(std::malloc(name_length + 1));
  if (temporary_name_ == nullptr) return ZAV_OUT_OF_MEMORY;
  std::memcpy(temporary_name_, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  temporary_name_[name_length] = '\0';
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd_ < 0; ++attempt) {
    uint64_t entropy = NameEntropy(attempt);
    char* digits = temporary_name_ + sizeof kTemporaryPrefix - 1;
    for (std::size_t i = 0; i < kTemporaryHexDigits; ++i) {
      digits[i] = "0123456789abcdef"[(entropy >> (4 * i)) & 0xF];
    }
    // Private until the content is complete; Commit gives it its final mode.
    fd_ = openat(directory_fd_, temporary_name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    std::free(temporary_name_);
    temporary_name_ = nullptr;
    return ZAV_WRITE_FAILED;
  }
  return ZAV_OK;
}

uint32_t OutputFile::Write(const uint8_t* data, std::size_t size) {
  if (fd_ < 0) return ZAV_WRITE_FAILED;
  WriteSignalsHeld held;
  if (WriteAll(fd_, data, size)) return ZAV_OK;
  held.Discard(errno);
  return ZAV_WRITE_FAILED;
}

uint32_t OutputFile::Commit() {
  if (fd_ < 0) return ZAV_WRITE_FAILED;
  if (temporary_name_ == nullptr) {
    // Direct output: a failure that shows only at close still counts.
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? ZAV_OK : ZAV_WRITE_FAILED;
  }
  // The owner where we may (only a privileged caller can give a file away), then the mode: the
  // content is complete, so it may now be as open as the target is to be.
  if (keep_owner_ && fchown(fd_, owner_uid_, owner_gid_) != 0) {
    // Only a privileged caller may give a file away; otherwise the replacement is the caller's.
  }
  bool ready = fchmod(fd_, final_mode_) == 0;
  bool durable = ready && fsync(fd_) == 0;
  bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!durable || !closed ||
      renameat(directory_fd_, temporary_name_, directory_fd_, target_name_) != 0) {
    Abandon();
    return ZAV_WRITE_FAILED;
  }
  // The rename has happened; a file system that cannot sync a directory still has the new file.
  (void)fsync(directory_fd_);
  std::free(temporary_name_);
  temporary_name_ = nullptr;
  created_target_ = false;
  Abandon();
  return ZAV_OK;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (temporary_name_ != nullptr) (void)unlinkat(directory_fd_, temporary_name_, 0);
  if (created_target_) {
    // Only the empty file this writer made through a dangling link, and only while it is still
    // that file.
    struct stat named;
    if (fstatat(directory_fd_, target_name_, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<uint64_t>(named.st_dev) == created_device_ &&
        static_cast<uint64_t>(named.st_ino) == created_inode_ && named.st_size == 0) {
      (void)unlinkat(directory_fd_, target_name_, 0);
    }
  }
  if (directory_fd_ >= 0) close(directory_fd_);
  directory_fd_ = -1;
  std::free(temporary_name_);
  std::free(target_name_);
  temporary_name_ = target_name_ = nullptr;
  created_target_ = false;
  keep_owner_ = false;
}

}  // namespace zav
