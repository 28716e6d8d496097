// The tool's standard streams: text read from standard input, streams the caller left closed,
// and a reader that leaves early.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tool_fixture.h"

namespace zav::test {
namespace {

class ToolStreams : public ToolTest {
 protected:
  void SetUp() override {
    WriteFile(Path("s.txt"), kPlain);
    ASSERT_EQ(ZavLine("encode {d}/s.txt").status, 0);
    // Bigger than a pipe holds, so that a closed reader is met mid-copy.
    WriteFile(Path("big.txt"), std::string(1 << 20, 'b') + "\n" + std::string(1 << 20, 'c'));
    ASSERT_EQ(ZavLine("encode {d}/big.txt").status, 0);
  }
  static RunOptions WithInput(const std::string& text) {
    RunOptions options;
    options.stdin_text = text;
    return options;
  }
  const std::string kPlain = "first\r\nsecond\n";
};

TEST_F(ToolStreams, CatReadsAContainerOrPlainTextFromStandardInput) {
  Bytes container = ReadFile(Path("s.txt.zav"));
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {{"container", std::string(container.begin(), container.end())}, {"plain", kPlain}};
  for (const Case& c : cases) {
    Snapshot before = Take();
    RunResult run = ZavLine("cat -", WithInput(c.input));
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.out, "first\nsecond\n") << c.name;
    EXPECT_EQ(Take(), before) << c.name;  // nothing decrypted was written anywhere here
  }
}

TEST_F(ToolStreams, CatTakesStandardInputAmongFiles) {
  RunResult run = ZavLine("cat {d}/s.txt.zav - {d}/s.txt", WithInput("middle\n"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "first\nsecond\nmiddle\nfirst\nsecond\n");
}

TEST_F(ToolStreams, CatNamesStandardInputInItsFailures) {
  Bytes container = ReadFile(Path("s.txt.zav"));
  container.resize(container.size() - 8);  // the body one block short
  RunResult run = ZavLine("cat -", WithInput(std::string(container.begin(), container.end())));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zav: cat: standard input: the container ends early (ZAV_TRUNCATED)\n");
}

// The copy into memory stops one byte past the limit, so the library can tell the size.
TEST_F(ToolStreams, CatRefusesAStandardInputOverTheLimit) {
  WriteFile(Path("huge.txt"), "");
  std::filesystem::resize_file(Path("huge.txt"), 128'000'001);  // sparse
  RunOptions options;
  options.stdin_file = Path("huge.txt");
  RunResult run = ZavLine("cat -", options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "zav: cat: standard input: the file is larger than 128,000,000 bytes (ZAV_TOO_LARGE)\n");
}

// Writes all of data to fd; false when a write fails (the reader left).
bool Put(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// A standard input that cannot be read is reported as such, not taken for an empty text.
TEST_F(ToolStreams, CatReportsAStandardInputThatCannotBeRead) {
  RunOptions options;
  options.stdin_file = dir_.path();  // a directory opens, but every read fails
  RunResult run = ZavLine("cat -", options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zav: cat: standard input: Is a directory\n");
}

// Standard input through a pipe, read as it comes: exactly the size limit is taken whole, and one
// byte more is too large, never cut to the limit. The extra byte follows after a pause, so that
// by then the tool has read exactly up to the limit and must read once more to see it.
TEST_F(ToolStreams, CatTakesAStandardInputOfTheLimitWholeAndRefusesOneByteMore) {
  constexpr std::size_t kLimit = 128'000'000;
  const std::string line = std::string(999, 'x') + "\n";  // 128,000 of them make the limit
  std::string block;
  while (block.size() < (1u << 20)) block += line;  // 1,049 lines
  for (const bool one_more : {false, true}) {
    SCOPED_TRACE(one_more ? "one byte over the limit" : "exactly the limit");
    RunOptions options;
    options.stdin_feed = [&](int fd) {
      for (std::size_t sent = 0; sent < kLimit;) {
        const std::size_t size = std::min(block.size(), kLimit - sent);
        if (!Put(fd, block.data(), size)) return;
        sent += size;
      }
      if (!one_more) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Put(fd, "y", 1);
    };
    RunResult run = ZavLine("cat -", options);
    if (one_more) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out.size(), 0u);
      EXPECT_EQ(run.err,
                "zav: cat: standard input: the file is larger than 128,000,000 bytes "
                "(ZAV_TOO_LARGE)\n");
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.size(), kLimit);
    std::size_t wrong = 0;
    for (std::size_t at = 0; at < kLimit; at += line.size()) {
      if (run.out.compare(at, line.size(), line) != 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "lines that came out changed";
  }
}

// encode and decode as filters: SRC '-' is standard input, DST '-' standard output or a file.
struct FilterCase {
  const char* name;
  const char* command;
  const char* input;     // the file fed to standard input
  const char* expected;  // the file whose bytes the output must be
  const char* output;    // the file written, or nullptr for standard output
};

const FilterCase kFilters[] = {
    {"EncodeToStandardOutput", "encode - -", "s.txt", "s.txt.zav", nullptr},
    {"EncodeToAFile", "encode - {d}/new.zav", "s.txt", "s.txt.zav", "new.zav"},
    {"DecodeToStandardOutput", "decode - -", "s.txt.zav", "s.txt", nullptr},
    {"DecodeToAFile", "decode - {d}/new.txt", "s.txt.zav", "s.txt", "new.txt"},
    {"DecodeBigToStandardOutput", "decode - -", "big.txt.zav", "big.txt", nullptr},
    {"ForceOntoAnExistingFile", "encode -f - {d}/big.txt.zav", "s.txt", "s.txt.zav", "big.txt.zav"},
    {"EmptyInput", "encode - {d}/empty.zav", "empty", "header-only", "empty.zav"},
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class ToolFilter : public ToolStreams, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ToolFilter, StandardInputIsASource) {
  const FilterCase& c = GetParam();
  WriteFile(Path("empty"), "");
  Bytes empty_container = ReadFile(Path("s.txt.zav"));
  empty_container.resize(12);
  for (int i = 8; i < 12; ++i) empty_container[static_cast<std::size_t>(i)] = 0;
  WriteFile(Path("header-only"), empty_container);
  Bytes expected = ReadFile(Path(c.expected));
  RunOptions options;
  options.stdin_file = Path(c.input);
  RunResult run = ZavLine(c.command, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  if (c.output == nullptr) {
    EXPECT_EQ(run.out, std::string(expected.begin(), expected.end()));
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(Path(c.output)), expected);
  }
  // Nothing else was written: no copy of the input, no temporary file.
  std::vector<std::string> entries = dir_.Entries();
  std::vector<std::string> made = {"big.txt",     "big.txt.zav", "empty",
                                   "header-only", "s.txt",       "s.txt.zav"};
  if (c.output != nullptr && !std::binary_search(made.begin(), made.end(), c.output)) {
    made.insert(std::lower_bound(made.begin(), made.end(), c.output), c.output);
  }
  EXPECT_EQ(entries, made);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolFilter, ::testing::ValuesIn(kFilters),
                         [](const auto& test) { return std::string(test.param.name); });

// A new file from standard input gets the bits a shell redirection gives, 0666 less the umask,
// not the rwx of the anonymous memory file the input is held in.
TEST_F(ToolStreams, AFileFromStandardInputIsNotExecutable) {
  mode_t mask = umask(022);
  umask(mask);
  RunOptions options;
  options.stdin_file = Path("s.txt");
  EXPECT_QUIET_SUCCESS(ZavLine("encode - {d}/new.zav", options));
  options.stdin_file = Path("new.zav");
  EXPECT_QUIET_SUCCESS(ZavLine("decode - {d}/new.txt", options));
  for (const char* name : {"new.zav", "new.txt"}) {
    struct stat info;
    ASSERT_EQ(stat(Path(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << name;
  }
}

// Descriptors the caller closed are not handed to the tool's own pipes and files: the copier
// would write into its own pipe and wait for itself.
TEST_F(ToolStreams, ClosedStandardStreamsBecomeDevNull) {
  for (const char* command : {"decode {d}/big.txt.zav -", "encode {d}/big.txt -",
                              "cat {d}/big.txt.zav", "info {d}/big.txt.zav"}) {
    RunOptions options = StdoutTo(StandardOutput::kClosed);
    options.stdin_closed = true;
    RunResult run = ZavLine(command, options);
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    EXPECT_EQ(run.err, "") << command;
  }
  RunOptions all_closed = StdoutTo(StandardOutput::kClosed);
  all_closed.stdin_closed = true;
  all_closed.stderr_closed = true;
  EXPECT_EQ(ZavLine("decode {d}/big.txt.zav {d}/back.txt", all_closed).status, 0);
  EXPECT_EQ(ReadFile(Path("back.txt")), ReadFile(Path("big.txt")));
  // A failure with no standard error left is still a failure.
  EXPECT_EQ(ZavLine("cat {d}/missing", all_closed).status, 1);
}

TEST_F(ToolStreams, AReaderThatLeftIsAOneLineFailure) {
  for (const char* command :
       {"decode {d}/big.txt.zav -", "encode {d}/big.txt -", "cat {d}/big.txt.zav"}) {
    RunResult run = ZavLine(command, StdoutTo(StandardOutput::kClosedPipe));
    EXPECT_EQ(run.status, 1) << command;
    std::string verb(command, std::string(command).find(' '));
    EXPECT_EQ(run.err, "zav: " + verb + ": standard output: Broken pipe\n");
  }
}

}  // namespace
}  // namespace zav::test
