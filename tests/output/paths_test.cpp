// Output paths that are not regular files: the library writes them as an open() of the path
// would, rather than following their links by hand. (Devices: Place in places_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/files.h"
#include "support/host.h"

namespace zav::test {
namespace {

// The reading end of a pipe, drained by a thread so that the library's writes never block.
class PipeReader {
 public:
  PipeReader() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t got;
      while ((got = read(read_fd_, buffer, sizeof buffer)) > 0) {
        bytes_.insert(bytes_.end(), buffer, buffer + got);
      }
    });
  }
  // /dev/fd/N of the writing end: a link to "pipe:[inode]", which names no file.
  std::string path() const { return "/dev/fd/" + std::to_string(write_fd_); }
  Bytes Finish() {
    close(write_fd_);
    reader_.join();
    close(read_fd_);
    return bytes_;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  Bytes bytes_;
  std::thread reader_;
};

TEST(OutputPath, ThePathOfAPipeIsWrittenThroughThePipe) {
  TempDir dir;
  const Bytes plain = ToBytes(std::string("through\0the pipe\n", 17));
  WriteFile(dir.File("plain.txt"), plain);
  Host host;
  ASSERT_EQ(host.Init(), ZAV_OK);
  ASSERT_EQ(
      zav_u32EncodeFile(host.Response(), dir.File("plain.txt").c_str(), dir.File("c.zav").c_str()),
      ZAV_OK);

  PipeReader decoded;
  EXPECT_EQ(zav_u32DecodeFile(host.Response(), dir.File("c.zav").c_str(), decoded.path().c_str()),
            ZAV_OK);
  EXPECT_EQ(decoded.Finish(), plain);

  PipeReader encoded;
  EXPECT_EQ(
      zav_u32EncodeFile(host.Response(), dir.File("plain.txt").c_str(), encoded.path().c_str()),
      ZAV_OK);
  EXPECT_EQ(encoded.Finish(), ReadFile(dir.File("c.zav")));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"c.zav", "plain.txt"}));
}

}  // namespace
}  // namespace zav::test
