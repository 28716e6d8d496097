// The key file on POSIX: $ZAV_KEY_FILE (ignored in a set-user-ID program), else zav.key in the
// directory of the loaded libzav.so, read through a descriptor of our own.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cipher/content_key.h"
#include "cipher/wipe.h"
#include "zav.h"

namespace zav {
namespace {

constexpr char kKeyFileVariable[] = "ZAV_KEY_FILE";
constexpr char kKeyFileName[] = "zav.key";

// Takes an explicit length, so text need not be terminated there; the copy comes from malloc and
// is released with free, and null means the allocation failed.
char* CopyString(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

// On any failure *path stays null; on ZAV_OK it holds a malloc'd string that the caller must free.
uint32_t u32KeyFilePath(char** path) {
  *path = nullptr;
  const char* configured = secure_getenv(kKeyFileVariable);
  if (configured != nullptr && configured[0] != '\0') {
    *path = CopyString(configured, std::strlen(configured));
    return *path != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
  }
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&u32KeyFilePath), &info) == 0 || info.dli_fname == nullptr) {
    return ZAV_KEY_UNAVAILABLE;
  }
  const char* slash = std::strrchr(info.dli_fname, '/');
  // The slash is counted in, so "/opt/lib/libzav.so" gives 9, and with the 8 bytes of "zav.key"
  // and its terminator the block is 17 bytes.
  std::size_t dir_length = slash != nullptr ? static_cast<std::size_t>(slash - info.dli_fname) + 1 : 0;
  char* full = static_cast<char*>(std::malloc(dir_length + sizeof kKeyFileName));
  if (full == nullptr) return ZAV_OUT_OF_MEMORY;
  std::memcpy(full, info.dli_fname, dir_length);
  std::memcpy(full + dir_length, kKeyFileName, sizeof kKeyFileName);
  *path = full;
  return ZAV_OK;
}

uint32_t u32ReadKeyMaterial(const char* path, uint8_t material[kKeyMaterialBytes]) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the file type
  // can be checked.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ZAV_KEY_UNAVAILABLE;
  struct stat info;
  uint32_t result = ZAV_KEY_UNAVAILABLE;
  // Checked on the open descriptor, so the file judged is the one read even if the path is
  // replaced meanwhile.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size == static_cast<off_t>(kKeyMaterialBytes)) {
    std::size_t done = 0;
    while (done < kKeyMaterialBytes) {
      ssize_t got = read(fd, material + done, kKeyMaterialBytes - done);
      if (got < 0 && errno == EINTR) continue;
      // An early end of file or a read error leaves done short, so result stays
      // ZAV_KEY_UNAVAILABLE.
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
  // A failed read may have left part of the key in the caller's buffer.
  if (result != ZAV_OK) SecureWipe(material, kKeyMaterialBytes);
  return result;
}

}  // namespace zav
