// POSIX descriptors rather than stdio streams: exact failure points, large blocks, and fsync.
#include "container/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zav.h"

namespace zav {
namespace {

constexpr int kMaxSymlinkHops = 40;
constexpr int kTemporaryNameAttempts = 64;
constexpr char kTemporaryPrefix[] = ".zav-tmp-";
constexpr std::size_t kTemporaryHexDigits = 16;

// Writing to a pipe whose reader has gone raises SIGPIPE, and writing past RLIMIT_FSIZE raises
// SIGXFSZ; by default either ends the process. The library reports the failed write instead: the
// two are blocked around its writes, and one that a write raised is taken back before unblocking.
class WriteSignalsHeld {
 public:
  WriteSignalsHeld() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGPIPE);
    sigaddset(&signals_, SIGXFSZ);
    held_ = pthread_sigmask(SIG_BLOCK, &signals_, &saved_) == 0;
    sigemptyset(&pending_before_);
    if (held_) sigpending(&pending_before_);
  }
  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;
  ~WriteSignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

  // After a write failed with error: discards the signal it raised, unless one was pending
  // before (that one is the host's).
  void Discard(int error) {
    int raised = error == EPIPE ? SIGPIPE : error == EFBIG ? SIGXFSZ : 0;
    if (!held_ || raised == 0 || sigismember(&pending_before_, raised) == 1) return;
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, raised) != 1) return;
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

char* JoinPath(const char* prefix, std::size_t prefix_length, const char* rest) {
  std::size_t rest_length = std::strlen(rest);
  char* joined = static_cast<char*>(std::malloc(prefix_length + rest_length + 1));
  if (joined == nullptr) return nullptr;
  std::memcpy(joined, prefix, prefix_length);
  std::memcpy(joined + prefix_length, rest, rest_length + 1);
  return joined;
}

// Follows symbolic links as opening the path for writing would, so the link itself survives and
// the file it names receives the content. Sets *path (malloc'd) to the final path.
uint32_t ResolveSymlinks(const char* original, char** path) {
  char* current = JoinPath("", 0, original);
  if (current == nullptr) return ZAV_OUT_OF_MEMORY;
  char* link = static_cast<char*>(std::malloc(PATH_MAX + 1));
  if (link == nullptr) {
    std::free(current);
    return ZAV_OUT_OF_MEMORY;
  }
  uint32_t result = ZAV_WRITE_FAILED;
  for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
    struct stat info;
    if (lstat(current, &info) != 0) {
      if (errno == ENOENT) result = ZAV_OK;  // a new file at the current name
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      result = ZAV_OK;
      break;
    }
    ssize_t length = readlink(current, link, PATH_MAX);
    if (length <= 0 || length >= PATH_MAX) break;
    link[length] = '\0';
    char* next = link[0] == '/' ? JoinPath("", 0, link)
                                : JoinPath(current, DirectoryPrefixLength(current), link);
    if (next == nullptr) {
      result = ZAV_OUT_OF_MEMORY;
      break;
    }
    std::free(current);
    current = next;
  }
  std::free(link);
  if (result != ZAV_OK) {
    std::free(current);
    return result;
  }
  *path = current;
  return ZAV_OK;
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

// Overwrites the name part of path (a temporary file's, at least two bytes long) with ".", so
// that syncing after the rename needs no allocation that could fail unnoticed.
void FsyncDirectoryOf(char* path) {
  std::size_t prefix = DirectoryPrefixLength(path);
  path[prefix] = '.';
  path[prefix + 1] = '\0';
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename has happened; a file system that cannot sync a directory still has the new file.
  (void)fsync(fd);
  close(fd);
}

}  // namespace

uint8_t* AllocateContent(uint64_t size) {
  // malloc(0) may return null, yet an empty file is a valid, releasable buffer.
  auto* buffer = static_cast<uint8_t*>(std::malloc(size != 0 ? static_cast<std::size_t>(size) : 1));
#if defined(MADV_HUGEPAGE)
  // A large buffer is filled once from end to end: 2 MiB pages take a five-hundredth of the page
  // faults. Only the whole huge pages inside the block are advised; a refusal changes nothing.
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (buffer != nullptr && size >= 2 * kHugePage) {
    uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(kHugePage - 1);
    (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
#endif
  return buffer;
}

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

bool InputFile::ReadExactly(uint8_t* out, std::size_t size) {
  std::size_t buffered = ahead_end_ - ahead_pos_;
  if (buffered > size) buffered = size;
  std::memcpy(out, ahead_ + ahead_pos_, buffered);
  ahead_pos_ += static_cast<uint32_t>(buffered);
  out += buffered;
  size -= buffered;
  while (size > 0) {
    ssize_t got = read(fd_, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void InputFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  ahead_pos_ = ahead_end_ = 0;
}

int32_t i32ReadByte(InputFile& file, uint8_t* out) {
  if (file.fd_ < 0) return -1;
  if (file.ahead_pos_ == file.ahead_end_) {
    ssize_t got;
    do {
      got = read(file.fd_, file.ahead_, sizeof file.ahead_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      file.Close();
      return -1;
    }
    file.ahead_pos_ = 0;
    file.ahead_end_ = static_cast<uint32_t>(got);
  }
  *out = file.ahead_[file.ahead_pos_++];
  return *out;
}

uint32_t OutputFile::Open(const char* path) {
  Abandon();
  // A device, FIFO or socket cannot be replaced by rename, so it is written directly, as a plain
  // open for writing would. It is opened as the kernel resolves the path, before the links are
  // followed by hand: /dev/stdout or /dev/fd/N of a pipe is a link to "pipe:[N]",
  // which names nothing in the file system, yet opening the path reaches the pipe.
  struct stat final_info;
  if (stat(path, &final_info) == 0 && !S_ISREG(final_info.st_mode) &&
      !S_ISDIR(final_info.st_mode)) {
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return ZAV_WRITE_FAILED;
    fd_ = fd;
    return ZAV_OK;
  }
  char* target = nullptr;
  uint32_t result = ResolveSymlinks(path, &target);
  if (result != ZAV_OK) return result;
  struct stat info;
  bool exists = stat(target, &info) == 0;
  if (!exists && errno != ENOENT) {
    std::free(target);
    return ZAV_WRITE_FAILED;
  }
  // A directory; or a device or FIFO that appeared since the first look, which is refused rather
  // than guessed at.
  if (exists && !S_ISREG(info.st_mode)) {
    std::free(target);
    return ZAV_WRITE_FAILED;
  }
  if (exists) {
    // The same rule as opening it for writing, so root and other users see the same outcome;
    // no truncation, so a refusal changes nothing.
    int probe = open(target, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) {
      std::free(target);
      return ZAV_WRITE_FAILED;
    }
    close(probe);
  }
  return OpenReplacement(target, exists, exists ? info.st_mode & 07777 : 0,
                         exists ? info.st_uid : 0, exists ? info.st_gid : 0);
}

uint32_t OutputFile::OpenReplacement(char* target, bool exists, unsigned mode, unsigned uid,
                                     unsigned gid) {
  std::size_t prefix = DirectoryPrefixLength(target);
  std::size_t name_length = prefix + sizeof kTemporaryPrefix - 1 + kTemporaryHexDigits;
  char* temporary = static_cast<char*>(std::malloc(name_length + 1));
  if (temporary == nullptr) {
    std::free(target);
    return ZAV_OUT_OF_MEMORY;
  }
  std::memcpy(temporary, target, prefix);
  std::memcpy(temporary + prefix, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    uint64_t entropy = NameEntropy(attempt);
    char* digits = temporary + prefix + sizeof kTemporaryPrefix - 1;
    for (std::size_t i = 0; i < kTemporaryHexDigits; ++i) {
      digits[i] = "0123456789abcdef"[(entropy >> (4 * i)) & 0xF];
    }
    temporary[name_length] = '\0';
    // A new file gets 0666 less the umask, as a plain create would; a replaced one its old mode.
    fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    std::free(temporary);
    std::free(target);
    return ZAV_WRITE_FAILED;
  }
  if (exists) {
    // Keep the owner where we may (only a privileged caller can), then the permission bits.
    if (uid != geteuid() || gid != getegid()) (void)fchown(fd, uid, gid);
    if (fchmod(fd, mode) != 0) {
      close(fd);
      unlink(temporary);
      std::free(temporary);
      std::free(target);
      return ZAV_WRITE_FAILED;
    }
  }
  fd_ = fd;
  target_ = target;
  temporary_ = temporary;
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
  if (temporary_ == nullptr) {
    // Direct output: a failure that shows only at close still counts.
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? ZAV_OK : ZAV_WRITE_FAILED;
  }
  bool durable = fsync(fd_) == 0;
  bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!durable || !closed || std::rename(temporary_, target_) != 0) {
    Abandon();
    return ZAV_WRITE_FAILED;
  }
  FsyncDirectoryOf(temporary_);
  std::free(temporary_);
  std::free(target_);
  temporary_ = target_ = nullptr;
  return ZAV_OK;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (temporary_ != nullptr) unlink(temporary_);
  std::free(temporary_);
  std::free(target_);
  temporary_ = target_ = nullptr;
}

uint32_t u32ReadWholeFile(const char* path, uint8_t** data, uint32_t* length) {
  if (path == nullptr || path[0] == '\0' || data == nullptr || length == nullptr) {
    return ZAV_BAD_ARGUMENT;
  }
  *data = nullptr;
  *length = 0;
  InputFile file;
  uint32_t result = file.Open(path);
  if (result != ZAV_OK) return result;
  uint64_t size = 0;
  if (!file.Size(&size)) return ZAV_READ_FAILED;
  // 64-bit sizes: a file of 2 GiB or more is too large, not unreadable.
  if (size > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  uint8_t* buffer = AllocateContent(size);
  if (buffer == nullptr) return ZAV_OUT_OF_MEMORY;
  // A file that shrank since it was sized ends early; bytes past the size are not read.
  if (!file.ReadExactly(buffer, static_cast<std::size_t>(size))) {
    std::free(buffer);
    return ZAV_READ_FAILED;
  }
  *data = buffer;
  *length = static_cast<uint32_t>(size);
  return ZAV_OK;
}

uint32_t u32WriteWholeFile(const uint8_t* data, uint32_t length, const char* path) {
  if (path == nullptr || path[0] == '\0' || data == nullptr) return ZAV_BAD_ARGUMENT;
  // Checked before the path is touched, so a refused write changes nothing.
  if (length > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  OutputFile out;
  uint32_t result = out.Open(path);
  if (result == ZAV_OK) result = out.Write(data, length);
  if (result == ZAV_OK) result = out.Commit();
  return result;
}

}  // namespace zav
