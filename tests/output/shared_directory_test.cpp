// Outputs in a shared sticky directory under the kernel's other settings of its protections
// there (fs.protected_symlinks, _regular, _fifos): the machine's own settings are read, never
// changed (they are the whole machine's), and the sticky_settings shim stands in for the other
// ones in a driver process. OutputFileTest.SharedStickyDirectoryProtectionsApply holds the same
// cases under the machine's settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/run_program.h"
#include "output/shared_directory_fixture.h"
#include "support/files.h"
#include "support/kernel_settings.h"
#include "zav.h"

namespace zav::test {
namespace {

RunResult Drive(const std::vector<std::string>& arguments,
                const std::vector<std::string>& settings) {
  std::vector<std::string> environment = {std::string("ZAV_KEY_FILE=") + ZAV_TEST_KEY_FILE,
                                          std::string("LD_PRELOAD=") + ZAV_STICKY_SETTINGS};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return RunProgram(ZAV_DRIVER, arguments, WithEnvironment(environment));
}

TEST(SharedStickyDirectory, OutputsFollowTheOtherSettingsOfTheKernelsProtections) {
  constexpr uid_t kOther = 65534;
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  ProtectionSettings machine;
  if (!ReadProtectionSettings(&machine)) {
    GTEST_SKIP() << "the fs.protected_* settings cannot be read";
  }
  const int links = machine.links;
  const int files = machine.files;
  const int fifos = machine.fifos;
  // The other settings: off where the machine's protect a directory writable by all, else on.
  const bool links_on = links == 0;
  const bool files_on = files == 0;
  const bool fifos_on = fifos == 0;
  const std::vector<std::string> settings = {
      std::string("ZAV_PROTECTED_SYMLINKS=") + (links_on ? "1" : "0"),
      std::string("ZAV_PROTECTED_REGULAR=") + (files_on ? "1" : "0"),
      std::string("ZAV_PROTECTED_FIFOS=") + (fifos_on ? "1" : "0")};
  const struct {
    const char* name;
    const char* target;  // planted in the shared directory by the other user
    bool refused;        // by the setting stood in for
  } cases[] = {
      {"link to a private file", "link", links_on},
      {"dangling link into a private directory", "fresh-link", links_on},
      {"the other user's world-writable file", "theirs", files_on},
      {"the other user's FIFO", "fifo", fifos_on},
  };
  TempDir work;
  const std::string plain = work.File("plain");
  const std::string container = work.File("container");
  WriteFile(plain, "a line\n");
  ASSERT_EQ(Drive({"encode", plain, container}, {}).status, ZAV_OK);
  for (const char* command : {"encode", "decode"}) {
    const bool encode = std::string(command) == "encode";
    const Bytes expected = encode ? ReadFile(container) : ToBytes("a line\n");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + ", " + c.name + (c.refused ? ", on" : ", off"));
      TempDir dir;
      SharedDirectory planted;
      ASSERT_NO_FATAL_FAILURE(PlantOtherUsersEntries(dir, "root's own\n", kOther, &planted));
      const std::string& shared = planted.shared;
      const std::string& vault = planted.vault;
      // The shim stands in for the setting: a read through the other user's link is refused
      // under the links' setting on and reaches the private file under it off.
      if (std::string(c.target) == "link") {
        RunResult read = Drive({"open", shared + "/link"}, settings);
        EXPECT_EQ(read.status, links_on ? ZAV_READ_FAILED : ZAV_OK) << read.err;
        if (!links_on) {
          EXPECT_EQ(read.out, "root's own\n");
        }
      }
      // Their reader on the FIFO, so that an open for writing would not wait.
      int reader = open((shared + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);

      RunResult run =
          Drive({command, encode ? plain : container, shared + "/" + c.target}, settings);

      Bytes received(4096);
      ssize_t got = read(reader, received.data(), received.size());
      close(reader);
      received.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      const bool is_link = std::string(c.target) == "link" || std::string(c.target) == "fresh-link";
      if (c.refused || is_link) {
        // Refused by the setting, or for a link by the writer's own rule whatever the setting.
        EXPECT_EQ(run.status, ZAV_WRITE_FAILED) << run.err;
        EXPECT_EQ(ReadFile(vault + "/secret"), ToBytes("root's own\n"));
        EXPECT_EQ(ReadFile(shared + "/theirs"), ToBytes("their content"));
        EXPECT_TRUE(received.empty()) << "the FIFO received " << received.size() << " bytes";
        EXPECT_EQ(TempDir::EntriesOf(vault), std::vector<std::string>{"secret"});
        EXPECT_EQ(TempDir::EntriesOf(shared),
                  (std::vector<std::string>{"fifo", "fresh-link", "link", "theirs"}));
      } else {
        EXPECT_EQ(run.status, ZAV_OK) << run.err;
        const Bytes written =
            std::string(c.target) == "fifo" ? received : ReadFile(shared + "/theirs");
        EXPECT_EQ(written, expected);
      }
    }
  }
}

}  // namespace
}  // namespace zav::test
