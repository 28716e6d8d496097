// The key file beside the library, found from the library's own mapping, and read whole into a
// block of the caller's, so that no stream buffer keeps a copy.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cipher/key_file.h"
#include "common/heap_object.h"
#include "common/platform.h"
#include "zav.h"
#include "zav_host.h"

namespace zav {
namespace {

constexpr char kKeyFileName[] = ZAV_KEY_FILE_NAME;
// The build's fixed place for the key file (ZAV_KEY_FILE_LOCATION), or empty for kKeyFileName
// beside the library.
constexpr char kFixedKeyFile[] = ZAV_FIXED_KEY_FILE;

// Reads lines of /proc/self/maps without growing anything: one fixed block for the text read and
// one for the current line.
class MapsReader {
 public:
  MapsReader() : fd_(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {
    line_ = static_cast<char*>(std::malloc(kLineBytes));
  }
  ~MapsReader() {
    if (fd_ >= 0) close(fd_);
    std::free(line_);
  }
  MapsReader(const MapsReader&) = delete;
  MapsReader& operator=(const MapsReader&) = delete;

  bool ok() const { return fd_ >= 0 && line_ != nullptr; }
  // The next line without its LF, or null at the end. A line too long for the block is cut.
  const char* NextLine() {
    std::size_t length = 0;
    bool any = false;
    for (;;) {
      if (pos_ == end_) {
        if (at_end_) break;
        ssize_t got = read(fd_, chunk_, sizeof chunk_);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          at_end_ = true;
          break;
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      any = true;
      char c = chunk_[pos_++];
      if (c == '\n') break;
      if (length + 1 < kLineBytes) line_[length++] = c;
    }
    if (!any) return nullptr;
    line_[length] = '\0';
    return line_;
  }

 private:
  static constexpr std::size_t kLineBytes = PATH_MAX + 256;
  int fd_;
  char* line_ = nullptr;
  char chunk_[4096];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

// The kernel's absolute name of the file mapped at address, from /proc/self/maps: "start-end
// perms offset device inode   path". Null when it cannot be told.
char* MappedFileName(uintptr_t address) {
  MapsReader maps;
  if (!maps.ok()) return nullptr;
  while (const char* line = maps.NextLine()) {
    char* rest = nullptr;
    unsigned long long start = std::strtoull(line, &rest, 16);
    if (rest == line || *rest != '-') continue;
    const char* after_start = rest + 1;
    unsigned long long end = std::strtoull(after_start, &rest, 16);
    if (rest == after_start || address < start || address >= end) continue;
    const char* path = std::strchr(rest, '/');
    if (path == nullptr) return nullptr;
    std::size_t length = std::strlen(path);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, path, length + 1);
    return copy;
  }
  return nullptr;
}

bool OwnedByUserOrRoot(uid_t owner) { return owner == geteuid() || owner == 0; }

// Whether the entries of the directory that holds name can be changed only by this process's
// user or root: nobody else may write it, or it is sticky (so that nobody may remove or rename
// an entry of another's) and belongs to the user or root. ZAV_OK, ZAV_KEY_UNAVAILABLE or
// ZAV_OUT_OF_MEMORY; *kernels tells whether the directory is the kernel's own (/proc).
uint32_t u32CheckDirectoryOf(const char* name, bool* kernels) {
  *kernels = false;
  const char* slash = std::strrchr(name, '/');
  char* directory = slash == nullptr ? CopyString(".", 1)
                    : slash == name  ? CopyString("/", 1)
                                     : CopyString(name, static_cast<std::size_t>(slash - name));
  if (directory == nullptr) return ZAV_OUT_OF_MEMORY;
  struct stat info;
  struct statfs file_system;
  bool found = stat(directory, &info) == 0 && S_ISDIR(info.st_mode);
  *kernels =
      found && statfs(directory, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
  std::free(directory);
  if (!found) return ZAV_KEY_UNAVAILABLE;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return ZAV_OK;
  bool shared_safely = (info.st_mode & S_ISVTX) != 0 && OwnedByUserOrRoot(info.st_uid);
  return shared_safely ? ZAV_OK : ZAV_KEY_UNAVAILABLE;
}

// The name a link at link_path points to, as a path: its target as it stands when absolute, else
// taken from the link's own directory. ZAV_KEY_UNAVAILABLE when it cannot be read.
uint32_t u32LinkTarget(const char* link_path, char** joined) {
  *joined = nullptr;
  char* target = static_cast<char*>(std::malloc(PATH_MAX));
  if (target == nullptr) return ZAV_OUT_OF_MEMORY;
  ssize_t length = readlink(link_path, target, PATH_MAX);
  if (length <= 0 || length >= PATH_MAX) {
    std::free(target);
    return ZAV_KEY_UNAVAILABLE;
  }
  const char* slash = std::strrchr(link_path, '/');
  std::size_t prefix =
      target[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - link_path) + 1;
  auto size = static_cast<std::size_t>(length);
  *joined = static_cast<char*>(std::malloc(prefix + size + 1));
  if (*joined != nullptr) {
    std::memcpy(*joined, link_path, prefix);
    std::memcpy(*joined + prefix, target, size);
    (*joined)[prefix + size] = '\0';
  }
  std::free(target);
  return *joined != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
}

// ZAV_OK where nobody but this process's user or root can have chosen what the path leads to:
// every link on the way to the file belongs to the user or root, and the directory of the path
// and of every link's target passes u32CheckDirectoryOf. Otherwise another user who may change
// that directory could swap in material of their choosing, even a file they do not own.
uint32_t u32CheckKeyPath(const char* path) {
  constexpr int kMostLinks = 40;  // as the kernel's own limit on links in one lookup
  char* current = CopyString(path, std::strlen(path));
  if (current == nullptr) return ZAV_OUT_OF_MEMORY;
  uint32_t result = ZAV_KEY_UNAVAILABLE;
  for (int links = 0; links <= kMostLinks; ++links) {
    bool kernels = false;
    result = u32CheckDirectoryOf(current, &kernels);
    if (result != ZAV_OK) break;
    struct stat info;
    result = ZAV_KEY_UNAVAILABLE;
    if (lstat(current, &info) != 0) break;
    // A file, or a descriptor's link in /proc (/proc/self/fd/N, which the kernel resolves to
    // the open file itself, whatever its name says): the file's own checks decide.
    if (!S_ISLNK(info.st_mode) || kernels) {
      result = ZAV_OK;
      break;
    }
    if (!OwnedByUserOrRoot(info.st_uid)) break;
    char* next = nullptr;
    result = u32LinkTarget(current, &next);
    std::free(current);
    current = next;
    if (result != ZAV_OK) break;
    result = ZAV_KEY_UNAVAILABLE;  // the last round's verdict, should the links run out
  }
  std::free(current);
  return result;
}

// A copy of the variable's value, or null when unset or empty; null too in a set-ID program,
// which secure_getenv tells.
uint32_t u32CopyVariable(const char* name, char** value) {
  *value = nullptr;
  const char* configured = secure_getenv(name);
  if (configured == nullptr || configured[0] == '\0') return ZAV_OK;
  *value = CopyString(configured, std::strlen(configured));
  return *value != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
}

}  // namespace

uint32_t u32KeySourceVariables(char** key_file, char** credentials_directory) {
  *credentials_directory = nullptr;
  uint32_t result = u32CopyVariable(ZAV_KEY_FILE_VARIABLE, key_file);
  if (result == ZAV_OK) result = u32CopyVariable(ZAV_CREDENTIALS_VARIABLE, credentials_directory);
  if (result != ZAV_OK) {
    std::free(*key_file);
    *key_file = nullptr;
  }
  return result;
}

bool KeyFileAbsent(const char* path) {
  struct stat info;
  return lstat(path, &info) != 0 && errno == ENOENT;
}

uint32_t u32BuiltInKeyFile(char** path) {
  *path = nullptr;
  if (kFixedKeyFile[0] != '\0') {
    *path = CopyString(kFixedKeyFile, sizeof kFixedKeyFile - 1);
    return *path != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
  }
  void* self = reinterpret_cast<void*>(&u32BuiltInKeyFile);
  Dl_info info;
  if (dladdr(self, &info) == 0 || info.dli_fname == nullptr) return ZAV_KEY_UNAVAILABLE;
  // The loader keeps the name it was given: relative to the working directory of the moment of
  // loading, which the host may have left since. The kernel's name of the mapping is absolute.
  char* mapped = nullptr;
  const char* library = info.dli_fname;
  if (library[0] != '/') {
    mapped = MappedFileName(reinterpret_cast<uintptr_t>(self));
    if (mapped == nullptr) return ZAV_KEY_UNAVAILABLE;
    library = mapped;
  }
  const char* slash = std::strrchr(library, '/');
  std::size_t dir_length = static_cast<std::size_t>(slash - library) + 1;
  char* full = static_cast<char*>(std::malloc(dir_length + sizeof kKeyFileName));
  if (full != nullptr) {
    std::memcpy(full, library, dir_length);
    std::memcpy(full + dir_length, kKeyFileName, sizeof kKeyFileName);
  }
  std::free(mapped);
  *path = full;
  return full != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
}

uint32_t u32ReadKeyMaterial(const char* path, uint8_t material[kKeyMaterialBytes]) {
  uint32_t checked = u32CheckKeyPath(path);
  if (checked != ZAV_OK) return checked;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ZAV_KEY_UNAVAILABLE;
  struct stat info;
  uint32_t result = ZAV_KEY_UNAVAILABLE;
  bool trusted = false;
  if (fstat(fd, &info) == 0) {
    // Others may read it (a system-wide installation needs that), but only its owner may write
    // it, and the owner is this process's user or root.
    trusted = (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && OwnedByUserOrRoot(info.st_uid);
  }
  if (trusted && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(kKeyMaterialBytes)) {
    std::size_t done = 0;
    while (done < kKeyMaterialBytes) {
      ssize_t got = read(fd, material + done, kKeyMaterialBytes - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // One more byte would mean the file grew after it was sized.
    if (done == kKeyMaterialBytes) {
      uint8_t extra;
      ssize_t more;
      do {
        more = read(fd, &extra, 1);
      } while (more < 0 && errno == EINTR);
      if (more == 0) result = ZAV_OK;
    }
  }
  close(fd);
  if (result != ZAV_OK) SecureWipe(material, kKeyMaterialBytes);
  return result;
}

}  // namespace zav
