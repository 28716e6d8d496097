// The copy from the private pipe to standard output.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "stdout_pump.h"

namespace zav::cli {

bool StdoutPump::Start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  path_ = "/dev/fd/" + std::to_string(write_fd_);
  copier_ = std::thread([this] { Copy(); });
  return true;
}

void StdoutPump::Copy() {
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(read_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // After a failed write keep draining, so that the library's writes never block.
    if (error_ == 0) error_ = Put(buffer, static_cast<std::size_t>(got));
  }
  // The buffer held decrypted content.
  explicit_bzero(buffer, sizeof buffer);
}

int StdoutPump::Put(const char* data, std::size_t size) {
  if (sink_) return sink_(reinterpret_cast<const unsigned char*>(data), size);
  while (size > 0) {
    ssize_t put = write(STDOUT_FILENO, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

int StdoutPump::Finish() {
  if (write_fd_ >= 0) close(write_fd_);
  write_fd_ = -1;
  if (copier_.joinable()) copier_.join();
  if (read_fd_ >= 0) close(read_fd_);
  read_fd_ = -1;
  return error_;
}

}  // namespace zav::cli
