// The open buffer and the line reader, through the shared library's exports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/host.h"
#include "zav.h"

namespace zav::test {
namespace {

using namespace std::string_literals;

using Piece = std::pair<std::string, uint32_t>;

constexpr uint32_t OK = ZAV_OK;
constexpr uint32_t CUT = ZAV_LINE_TRUNCATED;
constexpr uint32_t END = ZAV_END_OF_DATA;
constexpr std::size_t kLineBytes = 64;
constexpr char kUntouched = '\x5A';

std::string Printable(const std::string& text) {
  std::string out;
  for (char byte : text) {
    auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

// A run of `offset` letters, then the terminator, then kAfter.
const std::string kAfter(24, 'y');
std::string Run(std::size_t offset) { return std::string(offset, 'x'); }
std::string TerminatorAt(std::size_t offset, char terminator) {
  return Run(offset) + terminator + kAfter;
}

struct LineCase {
  const char* name;
  std::string content;
  uint32_t size;  // the line buffer size the reader is told; the real buffer holds kLineBytes
  std::vector<Piece> pieces;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Two END_OF_DATA pieces at the end of each case show that the end repeats.
const LineCase kLineCases[] = {
    {"TwoLines", "ab\ncd", 16, {{"ab", OK}, {"cd", OK}, {"", END}, {"", END}}},
    {"NoEmptyLastLine", "ab\n", 16, {{"ab", OK}, {"", END}, {"", END}}},
    {"CrLfIsOneTerminator", "ab\r\ncd", 16, {{"ab", OK}, {"cd", OK}, {"", END}, {"", END}}},
    {"CrAlone", "ab\rcd", 16, {{"ab", OK}, {"cd", OK}, {"", END}, {"", END}}},
    {"CrAtTheEnd", "ab\r", 16, {{"ab", OK}, {"", END}, {"", END}}},
    {"LfLf", "\n\n", 16, {{"", OK}, {"", OK}, {"", END}, {"", END}}},
    {"LfCrIsTwoTerminators", "\n\r", 16, {{"", OK}, {"", OK}, {"", END}, {"", END}}},
    {"CrLfAlone", "\r\n", 16, {{"", OK}, {"", END}, {"", END}}},
    {"CrCrLf", "\r\r\n", 16, {{"", OK}, {"", OK}, {"", END}, {"", END}}},
    {"CrLfLf", "a\r\n\nb", 16, {{"a", OK}, {"", OK}, {"b", OK}, {"", END}}},
    {"Nul", "a\0b"s, 16, {{"a", OK}, {"b", OK}, {"", END}, {"", END}}},
    {"NulNul", "\0\0"s, 16, {{"", OK}, {"", OK}, {"", END}}},
    {"NulThenLf", "a\0\nb"s, 16, {{"a", OK}, {"", OK}, {"b", OK}, {"", END}}},
    {"Empty", "", 16, {{"", END}, {"", END}}},
    {"HighBytesAreContent",
     "\xFF\x80\x7F\x01\n\xFE",
     16,
     {{"\xFF\x80\x7F\x01", OK}, {"\xFE", OK}, {"", END}}},
    {"LongLineWithTerminator", "abcdef\n", 4, {{"abc", CUT}, {"def", OK}, {"", END}, {"", END}}},
    {"LongLineAtTheEnd",
     "abcdefg",
     4,
     {{"abc", CUT}, {"def", CUT}, {"g", OK}, {"", END}, {"", END}}},
    {"SizeMinusOneThenLf", "abc\n", 4, {{"abc", OK}, {"", END}, {"", END}}},
    {"SizeMinusOneThenCrLf", "abc\r\nd", 4, {{"abc", OK}, {"d", OK}, {"", END}}},
    {"SizeMinusOneThenNul", "abc\0d"s, 4, {{"abc", OK}, {"d", OK}, {"", END}}},
    {"SizeMinusOneAtTheEnd", "abc", 4, {{"abc", OK}, {"", END}, {"", END}}},
    {"OneMoreThanFits", "abcd\n", 4, {{"abc", CUT}, {"d", OK}, {"", END}}},
    // A piece ends just before a CR LF: the terminator is taken whole by the next call.
    {"CutBeforeCrLf", "abcd\r\ne", 4, {{"abc", CUT}, {"d", OK}, {"e", OK}, {"", END}}},
    {"SmallestSize", "ab\nc", 2, {{"a", CUT}, {"b", OK}, {"c", OK}, {"", END}}},
    {"SizeTwoToTheThirtyOne", "ab\ncd", 0x80000000u, {{"ab", OK}, {"cd", OK}, {"", END}}},
    {"SizeAllOnes", "ab\ncd", 0xFFFFFFFFu, {{"ab", OK}, {"cd", OK}, {"", END}}},
    {"SizeAllOnesWithoutTerminator", "abcdefgh", 0xFFFFFFFFu, {{"abcdefgh", OK}, {"", END}}},
    // Terminators on either side of the 16-byte steps of the scan, with enough content after them
    // that the steps, not the byte-by-byte end of the scan, reach them.
    {"NulAtOffset15", TerminatorAt(15, '\0'), 64, {{Run(15), OK}, {kAfter, OK}, {"", END}}},
    {"NulAtOffset16", TerminatorAt(16, '\0'), 64, {{Run(16), OK}, {kAfter, OK}, {"", END}}},
    {"NulAtOffset17", TerminatorAt(17, '\0'), 64, {{Run(17), OK}, {kAfter, OK}, {"", END}}},
    {"NulAtOffset31", TerminatorAt(31, '\0'), 64, {{Run(31), OK}, {kAfter, OK}, {"", END}}},
    {"NulAtOffset32", TerminatorAt(32, '\0'), 64, {{Run(32), OK}, {kAfter, OK}, {"", END}}},
    {"LfAtOffset16", TerminatorAt(16, '\n'), 64, {{Run(16), OK}, {kAfter, OK}, {"", END}}},
    {"LfAtOffset32", TerminatorAt(32, '\n'), 64, {{Run(32), OK}, {kAfter, OK}, {"", END}}},
    {"CrAtOffset16", TerminatorAt(16, '\r'), 64, {{Run(16), OK}, {kAfter, OK}, {"", END}}},
    {"CrAtOffset32", TerminatorAt(32, '\r'), 64, {{Run(32), OK}, {kAfter, OK}, {"", END}}},
};

// Reads one piece into a buffer full of kUntouched and checks that the reader wrote the text,
// its NUL and nothing more.
Piece ReadPiece(Host& host, uint32_t size) {
  char line[kLineBytes];
  std::memset(line, kUntouched, sizeof line);
  uint32_t code = zav_u32ReadLine(host.Response(), line, size);
  const void* nul = std::memchr(line, '\0', sizeof line);
  EXPECT_NE(nul, nullptr) << "no terminating NUL";
  if (nul == nullptr) return {"", code};
  std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
  for (std::size_t i = length + 1; i < sizeof line; ++i) {
    EXPECT_EQ(line[i], kUntouched) << "byte " << i << " written after the NUL";
  }
  return {std::string(line, length), code};
}

class LineReader : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Init(), ZAV_OK); }
  void TearDown() override { zav_Free(); }

  // The content as a plain file, or as a container made from it.
  std::string Make(const std::string& content, bool container, const std::string& name = "f") {
    const std::string plain = dir_.File(name + ".plain");
    WriteFile(plain, content);
    if (!container) return plain;
    const std::string encoded = dir_.File(name + ".zav");
    EXPECT_EQ(zav_u32EncodeFile(host_.Response(), plain.c_str(), encoded.c_str()), ZAV_OK);
    return encoded;
  }

  uint32_t Open(const std::string& path) { return zav_u32OpenFile(host_.Response(), path.c_str()); }

  Host host_;
  TempDir dir_;
};

class LineReaderCases : public LineReader,
                        public testing::WithParamInterface<std::tuple<LineCase, bool>> {};

TEST_P(LineReaderCases, GivesThePiecesAndCodes) {
  const auto& [c, container] = GetParam();
  ASSERT_EQ(Open(Make(c.content, container)), ZAV_OK);
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    Piece got = ReadPiece(host_, c.size);
    EXPECT_EQ(Printable(got.first), Printable(c.pieces[i].first)) << "piece " << i;
    EXPECT_EQ(got.second, c.pieces[i].second) << "piece " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Contents, LineReaderCases,
                         testing::Combine(testing::ValuesIn(kLineCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<LineCase, bool>>& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_Container" : "_Plain");
                         });

TEST_F(LineReader, NotOpenBeforeAnyOpenLeavesTheLineAndThePreTokenAlone) {
  char line[8];
  std::memset(line, kUntouched, sizeof line);
  uint32_t response = host_.Response();
  EXPECT_EQ(zav_u32ReadLine(response, line, sizeof line), ZAV_NOT_OPEN);
  EXPECT_EQ(line[0], kUntouched);
  // The open check comes before the response check: a wrong response is not even looked at.
  EXPECT_EQ(zav_u32ReadLine(response ^ 1, line, sizeof line), ZAV_NOT_OPEN);
  EXPECT_EQ(zav_u32OpenFile(response, Make("ab\n", false).c_str()), ZAV_OK)
      << "the pre-token was spent";
}

TEST_F(LineReader, NotOpenAfterFree) {
  ASSERT_EQ(Open(Make("ab\ncd", false)), ZAV_OK);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("ab", OK));
  zav_Free();
  char line[8];
  std::memset(line, kUntouched, sizeof line);
  EXPECT_EQ(zav_u32ReadLine(host_.Response(), line, sizeof line), ZAV_NOT_OPEN);
  EXPECT_EQ(line[0], kUntouched);
  zav_Free();  // a second release is harmless
  EXPECT_EQ(zav_u32ReadLine(host_.Response(), line, sizeof line), ZAV_NOT_OPEN);
}

// Arguments are checked first: nothing is written, the pre-token stays armed, the position
// stays where it was.
TEST_F(LineReader, BadArgumentsLeaveLineTokenAndPositionAlone) {
  char line[8];
  std::memset(line, kUntouched, sizeof line);
  uint32_t response = host_.Response();
  EXPECT_EQ(zav_u32ReadLine(response, nullptr, 16), ZAV_BAD_ARGUMENT) << "before the open check";
  EXPECT_EQ(zav_u32ReadLine(response, line, 1), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(zav_u32OpenFile(response, Make("ab\ncd", false).c_str()), ZAV_OK);

  response = host_.Response();
  for (uint32_t size : {0u, 1u}) {
    EXPECT_EQ(zav_u32ReadLine(response, line, size), ZAV_BAD_ARGUMENT) << size;
    EXPECT_EQ(line[0], kUntouched);
  }
  EXPECT_EQ(zav_u32ReadLine(response, nullptr, 16), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(zav_u32ReadLine(response, line, sizeof line), OK);
  EXPECT_STREQ(line, "ab");
}

TEST_F(LineReader, RefusedResponseLeavesLineAndPositionAlone) {
  ASSERT_EQ(Open(Make("ab\ncd", false)), ZAV_OK);
  char line[8];
  std::memset(line, kUntouched, sizeof line);
  EXPECT_EQ(zav_u32ReadLine(host_.Response() ^ 0x80000000u, line, sizeof line), ZAV_ACCESS_DENIED);
  EXPECT_EQ(line[0], kUntouched);
  uint32_t response = host_.Response();
  EXPECT_EQ(zav_u32ReadLine(response, line, sizeof line), OK);
  EXPECT_STREQ(line, "ab");
  std::memset(line, kUntouched, sizeof line);
  EXPECT_EQ(zav_u32ReadLine(response, line, sizeof line), ZAV_ACCESS_DENIED) << "spent";
  EXPECT_EQ(line[0], kUntouched);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("cd", OK));
}

// An open that passes its checks first closes the open file, so a failing one leaves none open.
TEST_F(LineReader, FailedOpenClosesThePreviousFile) {
  WriteFile(dir_.File("mode2"), "ZAV*\0NX\x02\0\0\0\0"s);
  WriteFile(dir_.File("short-header"), "ZAV*\0NX\x01\0"s);
  WriteFile(dir_.File("short-body"), "ZAV*\0NX\x01\x09\0\0\0abcdefgh"s);
  WriteFile(dir_.File("too-large"), "ZAV*\0NX\x01\x01\x20\xA1\x07"s);
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("directory")));
  const std::pair<std::string, uint32_t> failures[] = {
      {dir_.File("missing"), ZAV_READ_FAILED},  {dir_.File("directory"), ZAV_READ_FAILED},
      {dir_.File("mode2"), ZAV_BAD_MODE},       {dir_.File("short-header"), ZAV_TRUNCATED},
      {dir_.File("short-body"), ZAV_TRUNCATED}, {dir_.File("too-large"), ZAV_TOO_LARGE},
  };
  const std::string good = Make("ab\ncd", true);
  for (const auto& [path, code] : failures) {
    SCOPED_TRACE(path);
    ASSERT_EQ(Open(good), ZAV_OK);
    EXPECT_EQ(ReadPiece(host_, 16), Piece("ab", OK));
    EXPECT_EQ(Open(path), code);
    char line[8];
    EXPECT_EQ(zav_u32ReadLine(host_.Response(), line, sizeof line), ZAV_NOT_OPEN);
  }
}

TEST_F(LineReader, OpenRefusedBeforeItsChecksPassKeepsThePreviousFile) {
  ASSERT_EQ(Open(Make("ab\ncd\nef", false, "a")), ZAV_OK);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("ab", OK));
  const std::string other = Make("other\n", false, "b");
  EXPECT_EQ(zav_u32OpenFile(host_.Response() ^ 1, other.c_str()), ZAV_ACCESS_DENIED);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("cd", OK));
  uint32_t response = host_.Response();
  EXPECT_EQ(zav_u32OpenFile(response, ""), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(zav_u32OpenFile(response, nullptr), ZAV_BAD_ARGUMENT);
  char line[8];
  EXPECT_EQ(zav_u32ReadLine(response, line, sizeof line), OK) << "the pre-token stayed armed";
  EXPECT_STREQ(line, "ef");
}

TEST_F(LineReader, EachOpenStartsAtTheBeginningOfTheNewContent) {
  const std::string a = Make("a1\na2\n", false, "a");
  const std::string b = Make("b1\nb2\n", true, "b");
  ASSERT_EQ(Open(a), ZAV_OK);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("a1", OK));
  ASSERT_EQ(Open(b), ZAV_OK);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("b1", OK));
  ASSERT_EQ(Open(b), ZAV_OK);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("b1", OK));
  EXPECT_EQ(ReadPiece(host_, 16), Piece("b2", OK));
  EXPECT_EQ(ReadPiece(host_, 16), Piece("", END));
  ASSERT_EQ(Open(a), ZAV_OK) << "an open file at its end can be replaced";
  EXPECT_EQ(ReadPiece(host_, 16), Piece("a1", OK));
}

TEST_F(LineReader, EncodingAndDecodingLeaveTheOpenFileAlone) {
  ASSERT_EQ(Open(Make("ab\ncd\nef", false, "a")), ZAV_OK);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("ab", OK));
  const std::string container = Make("other\n", true, "b");
  EXPECT_EQ(zav_u32DecodeFile(host_.Response(), container.c_str(), dir_.File("out").c_str()),
            ZAV_OK);
  EXPECT_EQ(
      zav_u32DecodeFile(host_.Response(), dir_.File("missing").c_str(), dir_.File("out").c_str()),
      ZAV_READ_FAILED);
  EXPECT_EQ(ReadPiece(host_, 16), Piece("cd", OK));
}

}  // namespace
}  // namespace zav::test
