// The copy of standard input into a memfd.
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "standard_input.h"
#include "zav.h"

namespace zav::cli {

StandardInputFile::~StandardInputFile() {
  if (fd_ >= 0) close(fd_);
}

int StandardInputFile::Load() {
  fd_ = memfd_create("zav-standard-input", MFD_CLOEXEC);
  if (fd_ < 0) return errno;
  // A memfd is made rwx for everyone, and a new output takes its source's bits less the umask:
  // what comes from standard input gets the bits of a file a shell redirection makes.
  if (fchmod(fd_, 0666) != 0) return errno;
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  char buffer[1 << 16];
  uint64_t total = 0;
  int error = 0;
  while (total <= ZAV_MAX_FILE_BYTES) {
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    for (ssize_t done = 0; error == 0 && done < got;) {
      ssize_t put = write(fd_, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) error = put < 0 ? errno : EIO;
      if (put > 0) done += put;
    }
    if (error != 0) break;
    total += static_cast<uint64_t>(got);
  }
  // A container on standard input passes through here encrypted, a plain text as it came.
  explicit_bzero(buffer, sizeof buffer);
  return error;
}

}  // namespace zav::cli
