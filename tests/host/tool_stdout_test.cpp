// Output to "-": the bytes reach standard output through the tool's own descriptor, whatever it
// is, and never a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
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

// What zav cat shows a terminal: text, and not the random bytes of a container decoded under
// other key material or of a damaged one (or of a binary plain file); into a pipe, everything.
struct TerminalCase {
  const char* name;
  const char* command;
  std::string shown;  // what reaches the terminal (which turns LF into CR LF)
  std::string err;
};

// Text past what cat looks at before it prints: the lines after the first 64 KiB follow.
std::string LongText(const char* line_end) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "line " + std::to_string(i) + " of a text longer than what is looked at" + line_end;
  }
  return text;
}

// What a pipe receives of what a terminal showed: the terminal's CR LF back to LF.
std::string Lf(const std::string& shown) {
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown.compare(i, 2, "\r\n") != 0) text += shown[i];
  }
  return text;
}

const std::string kBinary =
    "looks binary, not text (for a container, the key may be wrong or the file damaged); not "
    "printed to a terminal\n";

const TerminalCase kTerminalCases[] = {
    {"Text", "cat {d}/text.zav", "tab\there\r\n\x1b[1mbold\x1b[0m\f\r\nutf-8 \xc3\xa9\r\n", ""},
    {"PlainText", "cat {d}/text", "tab\there\r\n\x1b[1mbold\x1b[0m\f\r\nutf-8 \xc3\xa9\r\n", ""},
    {"AnotherKey", "--key {d}/other.key cat {d}/long.zav", "",
     "zav: cat: {d}/long.zav: " + kBinary},
    {"DamagedBody", "cat {d}/damaged.zav", "", "zav: cat: {d}/damaged.zav: " + kBinary},
    {"BinaryPlainFile", "cat {d}/random", "", "zav: cat: {d}/random: " + kBinary},
    // DEL is no text byte either, though it lies above the other controls.
    {"DeleteBytes", "cat {d}/del", "", "zav: cat: {d}/del: " + kBinary},
    {"StandardInput", "--key {d}/other.key cat -", "", "zav: cat: standard input: " + kBinary},
    // A refused file is a failure like any other: the files after it are printed.
    {"GoesOnAfterARefusal", "cat {d}/random {d}/text.zav",
     "tab\there\r\n\x1b[1mbold\x1b[0m\f\r\nutf-8 \xc3\xa9\r\n", "zav: cat: {d}/random: " + kBinary},
    // A few controls in a long text are not enough.
    {"AFewControlsInText", "cat {d}/bells", std::string(40, 'a') + "\a\r\n", ""},
    {"PastWhatIsLookedAt", "cat {d}/past.zav", LongText("\r\n"), ""},
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class ToolTerminal : public ToolStdout, public ::testing::WithParamInterface<TerminalCase> {
 protected:
  void SetUp() override {
    ToolStdout::SetUp();
    WriteFile(Path("text"), "tab\there\r\n\x1b[1mbold\x1b[0m\f\nutf-8 \xc3\xa9");
    ASSERT_EQ(ZavLine("encode {d}/text").status, 0);
    std::string long_text;
    for (int i = 0; i < 100; ++i) long_text += "line " + std::to_string(i) + " of some text\n";
    WriteFile(Path("long"), long_text);
    ASSERT_EQ(ZavLine("encode {d}/long").status, 0);
    ASSERT_EQ(ZavLine("keygen {d}/other.key").status, 0);
    // Bytes as random as a wrong key's, but the same in every run.
    std::mt19937 generator(19);
    auto random_bytes = [&generator](std::size_t size) {
      Bytes bytes(size);
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
      return bytes;
    };
    WriteFile(Path("random"), random_bytes(1024));
    Bytes damaged = ReadFile(Path("long.zav"));
    Bytes body = random_bytes(damaged.size() - 12);
    std::copy(body.begin(), body.end(), damaged.begin() + 12);
    WriteFile(Path("damaged.zav"), damaged);
    WriteFile(Path("bells"), std::string(40, 'a') + "\a\n");
    WriteFile(Path("del"), std::string(64, '\x7f'));
    WriteFile(Path("past"), LongText("\n"));
    ASSERT_EQ(ZavLine("encode {d}/past").status, 0);
  }
};

TEST_P(ToolTerminal, CatShowsTextOnlyAndPrintsEverythingIntoAPipe) {
  if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const TerminalCase& c = GetParam();
  RunOptions terminal = StdoutTo(StandardOutput::kTerminal);
  terminal.stdin_file = Path("long.zav");
  RunResult run = ZavLine(c.command, terminal);
  EXPECT_EQ(run.status, c.err.empty() ? 0 : 1) << run.err;
  EXPECT_EQ(run.out, c.shown);
  EXPECT_EQ(run.err, Expand(c.err));
  // Not a terminal: printed as it is, whatever it looks like.
  RunOptions pipe;
  pipe.stdin_file = Path("long.zav");
  RunResult piped = ZavLine(c.command, pipe);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  if (c.err.empty()) {
    EXPECT_EQ(piped.out, Lf(c.shown));
  } else {
    EXPECT_TRUE(piped.out.ends_with(Lf(c.shown))) << piped.out;
    EXPECT_FALSE(piped.out.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolTerminal, ::testing::ValuesIn(kTerminalCases),
                         [](const auto& test) { return std::string(test.param.name); });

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
