// The key file beside the library, found from the library's own mapping, and read whole into a
// block of the caller's, so that no stream buffer keeps a copy.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cipher/key_file.h"
#include "cipher/key_file_rule_posix.h"
#include "common/heap_object.h"
#include "common/path_walk.h"
#include "common/platform.h"
#include "zav.h"
#include "zav_host.h"

namespace zav {
namespace {

constexpr char kKeyFileName[] = ZAV_KEY_FILE_NAME;
// The build's fixed place for the key file (ZAV_KEY_FILE_LOCATION), or empty for kKeyFileName
// beside the library. Kept whole in the library's file after ZAV_BUILT_IN_KEY_RECORD, where hosts
// read it to say where the key was looked for (zav_host.h).
[[gnu::used]] constexpr char kBuiltInRecord[] = ZAV_BUILT_IN_KEY_RECORD ZAV_FIXED_KEY_FILE;
constexpr const char* kFixedKeyFile = kBuiltInRecord + sizeof ZAV_BUILT_IN_KEY_RECORD - 1;
constexpr std::size_t kFixedKeyFileLength = sizeof kBuiltInRecord - sizeof ZAV_BUILT_IN_KEY_RECORD;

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
    return CopyString(path, std::strlen(path));
  }
  return nullptr;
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
  // Told by the same walk as the key itself: a way that breaks the key's rules is a place
  // refused, not an empty one.
  return WalkFindsNothing(path, PathRules::kKey);
}

uint32_t u32BuiltInKeyFile(char** path) {
  *path = nullptr;
  if (kFixedKeyFile[0] != '\0') {
    *path = CopyString(kFixedKeyFile, kFixedKeyFileLength);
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
  PathWalk walk;
  WalkOptions options;
  options.rules = PathRules::kKey;
  bool reached = WalkPath(path, options, &walk);
  // Opened from the directory the walk holds, so that no directory on the way can be exchanged
  // any more, and only if it is the regular file the walk looked at.
  int fd = reached ? OpenWalkedFile(walk, O_RDONLY | O_NONBLOCK) : -1;
  bool out_of_memory = walk.stop == WalkStop::kOutOfMemory;
  ReleasePathWalk(&walk);
  if (fd < 0) return out_of_memory ? ZAV_OUT_OF_MEMORY : ZAV_KEY_UNAVAILABLE;
  struct stat info;
  uint32_t result = ZAV_KEY_UNAVAILABLE;
  bool trusted = fstat(fd, &info) == 0 && JudgeKeyFile(info, geteuid()) == KeyFileFault::kNone;
  if (trusted) {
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
