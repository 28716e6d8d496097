// Reading one field of a /proc status file without allocating.
#include "container/status_file_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zav {

bool ReadStatusField(const char* path, const char* field, int base, unsigned long long* value) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  std::size_t used = 0;
  ssize_t got;
  // Short reads are joined until end of file or a full buffer; EINTR retries, and another error
  // leaves what was read so far to be searched.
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
  // strtoull skips white space before the number and leaves end at start when no digits follow;
  // *value has then already been overwritten with 0.
  return end != start;
}

}  // namespace zav
