// Following a path's final links by hand, only to look at them: the open itself is the kernel's.
#include "container/descriptor_link_linux.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "container/path_text.h"
#include "zav.h"

namespace zav {

// Walks one link per pass, replacing current with the path it leads to. Running out of hops, or a
// link that cannot be read, still returns ZAV_OK but leaves *end null.
uint32_t u32FollowFinalLinks(const char* path, bool* descriptor_link, char** end) {
  constexpr int kMaxLinks = 40;
  *descriptor_link = false;
  if (end != nullptr) *end = nullptr;
  bool reached_end = false;
  char* current = CopyString(path, std::strlen(path));
  char* text = static_cast<char*>(std::malloc(PATH_MAX + 1));
  uint32_t result = current != nullptr && text != nullptr ? ZAV_OK : ZAV_OUT_OF_MEMORY;
  for (int hop = 0; result == ZAV_OK && hop < kMaxLinks; ++hop) {
    // O_PATH with O_NOFOLLOW opens the link itself, so fstat and fstatfs below describe the same
    // object.
    int fd = open(current, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      reached_end = errno == ENOENT;  // a dangling link's name
      break;
    }
    struct stat info;
    struct statfs where;
    bool link = fstat(fd, &info) == 0 && S_ISLNK(info.st_mode);
    bool on_proc =
        link && fstatfs(fd, &where) == 0 && static_cast<long>(where.f_type) == PROC_SUPER_MAGIC;
    close(fd);
    if (!link) {
      reached_end = true;
      break;
    }
    // Stops before reading the link: /dev/stdout may lead to /proc/self/fd/1, whose text can be
    // "pipe:[N]", which is no path.
    if (on_proc) {
      *descriptor_link = true;
      break;
    }
    ssize_t length = readlink(current, text, PATH_MAX);
    // readlink adds no NUL, and a result that fills PATH_MAX may be cut short.
    if (length <= 0 || length >= PATH_MAX) break;
    text[length] = '\0';
    // A relative target starts from the link's folder: "../c" read at "/a/b/link" keeps 5
    // characters and gives "/a/b/../c".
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
  if (result == ZAV_OK && reached_end && !*descriptor_link && end != nullptr) {
    *end = current;
    // The caller now owns the string, so the free below must see null.
    current = nullptr;
  }
  std::free(current);
  return result;
}

}  // namespace zav
