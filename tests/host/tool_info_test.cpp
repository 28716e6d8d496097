// info: what the header and the size of a file say, without a key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_fixture.h"

namespace zav::test {
namespace {

// One row of the table: the bytes to write and what info must print. Exactly one of out and err is
// filled, and an empty err also means that exit status 0 is expected.
struct InfoCase {
  const char* name;
  Bytes content;
  uint64_t sparse_size;  // when not 0, the file is extended to this size with zeros
  std::string out;       // "{f}" is the file's path
  std::string err;
};

// GoogleTest finds this by argument-dependent lookup and names the case in failure messages
// instead of dumping the bytes of the struct.
void PrintTo(const InfoCase& c, std::ostream* out) { *out << c.name; }

// Builds the 12 bytes in front of a body: seven fixed bytes, the mode, then the length. The shifts
// take the lowest byte first, so 128,000,000 (0x07A12000) is appended as 00 20 A1 07.
Bytes Header(uint8_t mode, uint32_t length) {
  Bytes header{0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x58, mode};
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(length >> (8 * i)));
  return header;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kBlock(8, 0xAB);

// A body is counted in whole blocks of 8: length 7 needs 8 bytes, so 3 of 11 are ignored, while
// length 9 needs 16, so 8 are too few. LengthOverTheLimit has no body at all and must still be
// reported as too large, not as truncated.
const InfoCase kCases[] = {
    {"Empty", {}, 0, "{f}: plain, 0 bytes\n", ""},
    {"FirstMagicBytesOnly", {0x5A, 0x41, 0x56, 0x2A}, 0, "{f}: plain, 4 bytes\n", ""},
    {"MagicDiffersInItsLastByte",
     {0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x59, 1, 0, 0, 0, 0},
     0,
     "{f}: plain, 12 bytes\n",
     ""},
    {"EmptyContainer", Header(1, 0), 0, "{f}: container, mode 1, plain length 0, body 0 bytes\n",
     ""},
    // 258 is stored 02 01 00 00: the length is read least significant byte first.
    {"LengthIsLittleEndian", Concat(Header(1, 258), Bytes(264, 0)), 0,
     "{f}: container, mode 1, plain length 258, body 264 bytes\n", ""},
    {"BytesAfterTheLastBlock", Concat(Header(1, 7), Concat(kBlock, {1, 2, 3})), 0,
     "{f}: container, mode 1, plain length 7, body 8 bytes and 3 ignored after it\n", ""},
    {"AtTheLimit", {}, 128'000'000, "{f}: plain, 128000000 bytes\n", ""},
    {"OneOverTheLimit",
     {},
     128'000'001,
     "",
     "zav: info: {f}: the file is larger than 128,000,000 bytes (ZAV_TOO_LARGE)\n"},
    {"TwoGibibytes",
     {},
     1ull << 31,
     "",
     "zav: info: {f}: the file is larger than 128,000,000 bytes (ZAV_TOO_LARGE)\n"},
    {"LengthAtTheLimit", Header(1, 128'000'000), 12 + 128'000'000,
     "{f}: container, mode 1, plain length 128000000, body 128000000 bytes\n", ""},
    {"LengthOverTheLimit", Header(1, 128'000'001), 0, "",
     "zav: info: {f}: the file is larger than 128,000,000 bytes (ZAV_TOO_LARGE)\n"},
    {"BadModeWithABody", Concat(Header(0, 8), kBlock), 0, "",
     "zav: info: {f}: the container has an unknown mode (ZAV_BAD_MODE)\n"},
    {"BodyOneBlockShort", Concat(Header(1, 9), kBlock), 0, "",
     "zav: info: {f}: the container ends early (ZAV_TRUNCATED)\n"},
    {"HeaderWithoutLength",
     {0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x58, 1},
     0,
     "",
     "zav: info: {f}: the container ends early (ZAV_TRUNCATED)\n"},
};

class ToolInfo : public ToolTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ToolInfo, TellsWhatTheFileHolds) {
  const InfoCase& c = GetParam();
  WriteFile(Path("f"), c.content);
  // Growing the file after the write keeps its first bytes and spares the test from building 128
  // MB or 2 GiB in memory.
  if (c.sparse_size != 0) std::filesystem::resize_file(Path("f"), c.sparse_size);
  // The key path does not exist, so a run that tried to load key material could not give the
  // expected output.
  RunResult run = Zav({"info", Path("f")}, WithEnvironment({"ZAV_KEY_FILE=/nonexistent"}));
  auto expand = [&](std::string text) {
    // The expected texts are written before the directory exists, so the path is filled in here;
    // it must not contain "{f}" itself, or the loop would not end.
    for (std::size_t at; (at = text.find("{f}")) != std::string::npos;)
      text.replace(at, 3, Path("f"));
    return text;
  };
  EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
  EXPECT_EQ(run.out, expand(c.out));
  EXPECT_EQ(run.err, expand(c.err));
}

// The same file as standard input ('-'), named so in what info prints. (The sparse cases are
// left out: their size is the point, and a pipe would have to carry all of it.)
TEST_P(ToolInfo, TellsWhatStandardInputHolds) {
  const InfoCase& c = GetParam();
  if (c.sparse_size != 0) GTEST_SKIP() << "a sparse file's size is not sent through a pipe";
  WriteFile(Path("f"), c.content);
  RunOptions options = WithEnvironment({"ZAV_KEY_FILE=/nonexistent"});
  options.stdin_file = Path("f");
  RunResult run = Zav({"info", "-"}, options);
  auto expand = [](std::string text) {
    for (std::size_t at; (at = text.find("{f}")) != std::string::npos;)
      text.replace(at, 3, "standard input");
    return text;
  };
  EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
  EXPECT_EQ(run.out, expand(c.out));
  EXPECT_EQ(run.err, expand(c.err));
}

// The names become parts of test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ToolInfo, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Standard output and error as one stream (2>&1 into a pipe): each file's line or message comes
// in the order of the files, for info and cat alike, since standard output is flushed before
// each message.
TEST_F(ToolTest, LinesAndFailuresComeInTheOrderOfTheFiles) {
  WriteFile(Path("a"), "first file\n");
  WriteFile(Path("b"), "second file\n");
  const struct {
    const char* command;
    std::string expected;
  } cases[] = {
      {"info",
       "{d}/a: plain, 11 bytes\n"
       "zav: info: {d}/missing: the input file cannot be opened or read: No such file or "
       "directory (ZAV_READ_FAILED)\n"
       "{d}/b: plain, 12 bytes\n"},
      {"cat",
       "first file\n"
       "zav: cat: {d}/missing: the input file cannot be opened or read: No such file or "
       "directory (ZAV_READ_FAILED)\n"
       "second file\n"},
  };
  for (const auto& c : cases) {
    RunResult run = RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", ZAV_TOOL, c.command,
                                           Path("a"), Path("missing"), Path("b")});
    EXPECT_EQ(run.status, 1) << c.command;
    EXPECT_EQ(run.out, Expand(c.expected)) << c.command;
  }
}

}  // namespace
}  // namespace zav::test
