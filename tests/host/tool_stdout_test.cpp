// Output to "-": the bytes reach standard output through the tool's own descriptor, whatever it
// is, and never a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tool_fixture.h"

namespace zav::test {
namespace {

class ToolStdout : public ToolTest {
 protected:
  void SetUp() override {
    WriteFile(Path("s.txt"), kPlain);
    ASSERT_EQ(ZavLine("encode {d}/s.txt").status, 0);
  }
  const std::string kPlain = std::string("line\r\nwith\0nul\n", 15) + std::string(70000, 'x');
};

ino_t InodeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_ino;
}

TEST_F(ToolStdout, DecodeAppendsToARedirectedFileInsteadOfReplacingIt) {
  WriteFile(Path("out"), "kept\n");
  ino_t inode = InodeOf(Path("out"));
  RunResult run = ZavLine("decode {d}/s.txt.zav -", StdoutTo(StandardOutput::kFile, Path("out")));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(Path("out")), ToBytes("kept\n" + kPlain));
  EXPECT_EQ(InodeOf(Path("out")), inode);
}

TEST_F(ToolStdout, EncodeAppendsToARedirectedFile) {
  WriteFile(Path("out"), "kept\n");
  RunResult run = ZavLine("encode {d}/s.txt -", StdoutTo(StandardOutput::kFile, Path("out")));
  EXPECT_EQ(run.status, 0) << run.err;
  Bytes expected = ToBytes("kept\n");
  Bytes container = ReadFile(Path("s.txt.zav"));
  expected.insert(expected.end(), container.begin(), container.end());
  EXPECT_EQ(ReadFile(Path("out")), expected);
}

TEST_F(ToolStdout, StandardOutputMayNotBeTheSource) {
  // Also when the source is named through a link to the file that standard output is.
  ASSERT_EQ(symlink("s.txt.zav", Path("link.zav").c_str()), 0);
  ASSERT_EQ(symlink("s.txt", Path("link.txt").c_str()), 0);
  for (const char* command : {"decode {d}/s.txt.zav -", "encode {d}/s.txt -",
                              "decode {d}/link.zav -", "encode {d}/link.txt -"}) {
    std::string verb(command, std::string(command).find(' '));
    std::string source = Path(verb == "decode" ? "s.txt.zav" : "s.txt");
    Snapshot before = Take();
    RunResult run = ZavLine(command, StdoutTo(StandardOutput::kFile, source));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zav: " + verb + ": standard output: is the source itself\n");
    EXPECT_EQ(Take(), before);
  }
}

TEST_F(ToolStdout, NothingGoesToATerminal) {
  if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  for (const char* command : {"decode {d}/s.txt.zav -", "encode {d}/s.txt -"}) {
    Snapshot before = Take();
    RunResult run = ZavLine(command, StdoutTo(StandardOutput::kTerminal));
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    std::string verb(command, std::string(command).find(' '));
    EXPECT_TRUE(run.err.starts_with("zav: " + verb + ": standard output: is a terminal"))
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(Take(), before);
  }
}

TEST_F(ToolStdout, CatShowsTextOnATerminal) {
  if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  WriteFile(Path("t.txt"), "shown\n");
  ASSERT_EQ(ZavLine("encode {d}/t.txt").status, 0);
  RunResult run = ZavLine("cat {d}/t.txt.zav", StdoutTo(StandardOutput::kTerminal));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "shown\r\n");  // the terminal turns LF into CR LF
}

TEST_F(ToolStdout, AFullStandardOutputIsAFailure) {
  // Past what a pipe holds, the copier must keep draining after its first failed write, or the
  // library's writes into the pipe wait for ever.
  WriteFile(Path("big.txt"), std::string(2 << 20, 'b'));
  ASSERT_EQ(ZavLine("encode {d}/big.txt").status, 0);
  for (const char* command : {"decode {d}/s.txt.zav -", "encode {d}/s.txt -", "cat {d}/s.txt.zav",
                              "decode {d}/big.txt.zav -", "encode {d}/big.txt -"}) {
    RunResult run = ZavLine(command, StdoutTo(StandardOutput::kFile, "/dev/full"));
    EXPECT_EQ(run.status, 1) << command;
    std::string verb(command, std::string(command).find(' '));
    EXPECT_EQ(run.err, "zav: " + verb + ": standard output: No space left on device\n");
  }
}

TEST_F(ToolStdout, AFailedDecodeWritesNothing) {
  RunResult run = ZavLine("decode {d}/s.txt -");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            Expand("zav: decode: {d}/s.txt: the source is not a container (ZAV_NOT_ENCODED)\n"));
}

}  // namespace
}  // namespace zav::test
