// Where the fuzz targets put their inputs and outputs: an anonymous in-memory file that the
// library opens by its /proc/self/fd path, and a scratch directory on tmpfs for written files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zav::fuzz {

class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Makes data[0, size) the whole content of the file.
  void Replace(const uint8_t* data, std::size_t size);
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

// A fresh directory under $TMPDIR (or /dev/shm, or /tmp), removed with its files on destruction.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file; aborts the run when it cannot be read.
std::vector<uint8_t> ReadAll(const std::string& path);

}  // namespace zav::fuzz
