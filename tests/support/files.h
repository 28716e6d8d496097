// Temporary directories and small file helpers for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zav::test {

using Bytes = std::vector<uint8_t>;

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the directory, sorted, without "." and "..".
  std::vector<std::string> Entries() const { return EntriesOf(path_); }
  // The same for any directory.
  static std::vector<std::string> EntriesOf(const std::string& path);

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const Bytes& content);
void WriteFile(const std::string& path, const std::string& content);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
Bytes ToBytes(const std::string& text);

// Number of descriptors open in this process (entries of /proc/self/fd).
int OpenDescriptorCount();

}  // namespace zav::test
