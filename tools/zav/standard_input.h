// Standard input as a path the library can open, without writing it to any file system.
#pragma once

#include <string>

namespace zav::cli {

// Copies standard input into an anonymous memory file (memfd) and holds it open; the library
// opens it as /proc/self/fd/N. The copy stops one byte past the library's size limit, so an
// endless input still ends as ZAV_TOO_LARGE.
class StandardInputFile {
 public:
  StandardInputFile() = default;
  StandardInputFile(const StandardInputFile&) = delete;
  StandardInputFile& operator=(const StandardInputFile&) = delete;
  ~StandardInputFile();

  // 0, or the errno of what failed.
  int Load();
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace zav::cli
