// Input files on POSIX descriptors: exact failure points and large reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "container/input_file.h"
#include "zav.h"

namespace zav {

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

}  // namespace zav
