// A name that changes what it refers to between the library's look at it and its use. Each file
// is opened once, so what was classified is what is read; and a target that is not what was
// looked at is refused. The swap_name shim makes the change at one exact open, in a driver
// process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/run_program.h"
#include "support/files.h"
#include "zav.h"

namespace zav::test {
namespace {

const char kPlain[] = "first line\nsecond line\n";

RunResult Drive(const std::vector<std::string>& arguments, const std::string& swap_path = "",
                const std::string& swap_with = "", int swap_at = 0) {
  std::vector<std::string> environment = {std::string("ZAV_KEY_FILE=") + ZAV_TEST_KEY_FILE};
  if (!swap_path.empty()) {
    environment.push_back(std::string("LD_PRELOAD=") + ZAV_SWAP_NAME);
    environment.push_back("ZAV_SWAP_PATH=" + swap_path);
    environment.push_back("ZAV_SWAP_WITH=" + swap_with);
    environment.push_back("ZAV_SWAP_AT=" + std::to_string(swap_at));
  }
  return RunProgram(ZAV_DRIVER, arguments, WithEnvironment(environment));
}

// An input replaced by a file of the other kind just before a second open of its name: an open
// that read the file it classified hands out (or converts) the original content.
TEST(ReplacedName, AnInputReplacedAfterItsHeaderWasReadIsNotReadAgain) {
  const struct {
    const char* name;
    bool original_is_container;
    const char* command;
  } cases[] = {
      {"open a container", true, "open"},
      {"open a plain file", false, "open"},
      {"decode a container", true, "decode"},
      {"encode a plain file", false, "encode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string plain = dir.File("plain");
    const std::string container = dir.File("container");
    WriteFile(plain, kPlain);
    ASSERT_EQ(Drive({"encode", plain, container}).status, 0);
    const Bytes container_bytes = ReadFile(container);
    const std::string input = dir.File("input");
    const std::string other = dir.File("other");
    WriteFile(input, c.original_is_container ? container_bytes : ToBytes(kPlain));
    // The other kind, and distinct content, so that reading it cannot pass for the original.
    WriteFile(other, c.original_is_container ? ToBytes("swapped in\n") : container_bytes);
    const std::string output = dir.File("output");
    std::vector<std::string> arguments = {c.command, input};
    if (std::string(c.command) != "open") arguments.push_back(output);

    RunResult run = Drive(arguments, input, other, 2);

    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) continue;
    if (std::string(c.command) == "open") {
      EXPECT_EQ(run.out, kPlain);
    } else if (std::string(c.command) == "decode") {
      EXPECT_EQ(ReadFile(output), ToBytes(kPlain));
    } else {
      EXPECT_EQ(ReadFile(output), container_bytes);
    }
  }
}

// A writer looks at the target's name (a file of the caller's own) and then opens it; a link
// into a private directory put in its place in between is not followed into that directory.
TEST(ReplacedName, ALinkPutInPlaceOfTheTargetBeforeItsOpenIsRefused) {
  for (const char* command : {"encode", "decode"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    const std::string plain = dir.File("plain");
    WriteFile(plain, kPlain);
    const std::string source = dir.File("source");
    if (std::string(command) == "decode") {
      ASSERT_EQ(Drive({"encode", plain, source}).status, 0);
    } else {
      WriteFile(source, kPlain);
    }
    const std::string vault = dir.File("vault");
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    WriteFile(vault + "/secret", "private content");
    const std::string target = dir.File("target");
    WriteFile(target, "the caller's own");
    const std::string link = dir.File("link");
    ASSERT_EQ(symlink((vault + "/secret").c_str(), link.c_str()), 0);

    RunResult run = Drive({command, source, target}, target, link, 1);

    EXPECT_EQ(run.status, static_cast<int>(ZAV_WRITE_FAILED)) << run.err;
    EXPECT_EQ(ReadFile(vault + "/secret"), ToBytes("private content"));
    EXPECT_EQ(TempDir::EntriesOf(vault), std::vector<std::string>{"secret"});
  }
}

}  // namespace
}  // namespace zav::test
