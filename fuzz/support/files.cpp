/*
 * Keeps one memfd that is refilled for each input, and a mkdtemp directory whose files ReadAll can
 * read back. Replace writes through the same descriptor, so the path built in the constructor
 * stays valid until the destructor closes it. Failed setup, writes and reads abort the run, while
 * the destructors ignore errors.
 */
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/check.h"

namespace zav::fuzz {

MemoryFile::MemoryFile() : fd_(memfd_create("zav-fuzz-input", MFD_CLOEXEC)) {
  ZAV_FUZZ_CHECK(fd_ >= 0, "memfd_create");
  // A memfd starts with mode 0777, and a key file that others may write is refused.
  ZAV_FUZZ_CHECK(fchmod(fd_, 0600) == 0, "fchmod of the input file");
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { close(fd_); }

void MemoryFile::Replace(const uint8_t* data, std::size_t size) {
  // Emptying first drops the old tail: 5 bytes written over 9 would otherwise leave 4 stale ones.
  ZAV_FUZZ_CHECK(ftruncate(fd_, 0) == 0, "ftruncate of the input file");
  std::size_t done = 0;
  while (done < size) {
    ssize_t wrote = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since done would not advance and the loop would never end.
    ZAV_FUZZ_CHECK(wrote > 0, "pwrite of the input file");
    done += static_cast<std::size_t>(wrote);
  }
}

ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || base[0] == '\0') {
    // tmpfs, where the writer's fsync costs nothing.
    struct stat info;
    bool shm =
        stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0;
    base = shm ? "/dev/shm" : "/tmp";
  }
  // mkdtemp replaces the six X's in place, so pattern holds the real directory name afterwards.
  std::string pattern = std::string(base) + "/zav-fuzz-XXXXXX";
  ZAV_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  if (DIR* dir = opendir(path_.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // unlink does not remove subdirectories; one left here would make the rmdir below fail.
      if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(path_.c_str());
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ZAV_FUZZ_CHECK(fd >= 0, "open of a written file");
  std::vector<uint8_t> content;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    ZAV_FUZZ_CHECK(got >= 0, "read of a written file");
    if (got == 0) break;
    content.insert(content.end(), chunk, chunk + got);
  }
  close(fd);
  return content;
}

}  // namespace zav::fuzz
