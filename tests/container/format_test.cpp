// Telling containers from plain files, and what every operation makes of each kind of file:
// one table of small fixtures, one column per operation.
#include "container/format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "api/encode_decode.h"
#include "api/open_file.h"
#include "container/codec.h"
#include "container/content_memory.h"
#include "fixtures.h"
#include "support/vectors.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav::test {
namespace {

// Keyed on the first call and then shared. That first call comes from Encoded while the fixture
// table is being built, so the containers stored in the table and the ones the tests write or
// decode later use the same key.
CipherState& Cipher() {
  static CipherState cipher = TestKeyCipher();
  return cipher;
}

// A container of plain as the encoder writes it.
Bytes Encoded(const Bytes& plain) {
  // A directory of its own keeps the helper's file apart from the input and output of the test
  // that calls it.
  TempDir scratch;
  const std::string path = scratch.File("c");
  const uint8_t none = 0;  // an empty vector's data() may be null
  EXPECT_EQ(u32EncodeToFile(*Cipher().context, plain.empty() ? &none : plain.data(),
                            static_cast<uint32_t>(plain.size()), path.c_str()),
            ZAV_OK);
  return ReadFile(path);
}

// Byte i is 0xF0 + 13 * i modulo 256, so F0, FD, 0A, 17 and so on. As 13 is odd, the first 256
// bytes are all different, and a shifted, swapped or repeated block shows up in a comparison.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i * 13);
  return bytes;
}

// Copies by count rather than as a C string, because the magic has a NUL at index 4. The count
// must not exceed the size of kMagic.
Bytes Magic(std::size_t count) { return Bytes(kMagic, kMagic + count); }
Bytes Plus(Bytes bytes, const Bytes& more) { return Concat(bytes, more); }

// Tells SetUp what to place at the input path; for kMissing it places nothing.
enum class Kind { kFile, kDirectory, kMissing };

// One row of the table: an input and what each operation must report for it. The helpers below
// fill it by position, so a field that is added or moved here has to change in each of them too.
struct Fixture {
  std::string name;
  Kind kind;
  Bytes content;
  // u32ProbeFile; the outs are compared only when it succeeds.
  uint32_t probe;
  bool is_container;
  uint32_t mode;
  // 12 for a container of mode 1, otherwise 0, even when another mode comes with a body.
  uint32_t body_offset;
  // The length as the header claims it, not checked against the bound or the stored body, so
  // 0xFFFFFFFF is a valid expectation here.
  uint32_t plain_length;
  uint32_t classify;
  uint32_t encode;  // u32EncodeFile
  uint32_t decode;  // u32DecodeFromFile, u32DecodeFile and u32OpenFile of a container
  uint32_t open;    // u32OpenFile
  Bytes plain;      // what decoding or opening yields when it succeeds
};

// gtest finds this by argument-dependent lookup and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const Fixture& fixture, std::ostream* os) { *os << fixture.name; }

constexpr uint32_t kOk = ZAV_OK;
constexpr uint32_t kTruncated = ZAV_TRUNCATED;

// A plain file: every operation treats it as content.
Fixture PlainFile(std::string name, Bytes content) {
  // The content serves twice, as the file's bytes and as what an open yields, so it is copied and
  // not moved. Decoding and opening differ here: a decode refuses a plain file, while an open
  // accepts it.
  return {std::move(name), Kind::kFile, content, kOk, false, 0, 0, 0, kOk, kOk,
          ZAV_NOT_ENCODED, kOk,         content};
}

// The magic with a header that ends early: every operation reports the truncation.
Fixture ShortHeader(std::string name, Bytes content) {
  // Once all seven magic bytes match, the file is no longer plain, and anything below 12 bytes
  // counts as truncated, for the encoder as well.
  return {std::move(name), Kind::kFile, content,    kTruncated, false, 0, 0, 0,
          kTruncated,      kTruncated,  kTruncated, kTruncated, {}};
}

// A complete header with a mode other than 1. The probe still succeeds and reports mode and
// length, and the encoder still sees a container, but classifying, decoding and opening give
// ZAV_BAD_MODE. In the row with mode '1', the length 0x74786574 is simply the letters "text" read
// least significant byte first.
Fixture OtherMode(std::string name, uint8_t mode, uint32_t length, Bytes body) {
  return {std::move(name),
          Kind::kFile,
          Plus(Header(mode, length), body),
          kOk,
          true,
          mode,
          0,
          length,
          ZAV_BAD_MODE,
          ZAV_ALREADY_ENCODED,
          ZAV_BAD_MODE,
          ZAV_BAD_MODE,
          {}};
}

// Probe and classify look only at the header, so they succeed even if the body is short or the
// length too large. Just the decode code varies, and it holds for opening as well.
Fixture Container(std::string name, Bytes content, uint32_t length, uint32_t decode,
                  Bytes plain = {}) {
  return {std::move(name),     Kind::kFile, content, kOk,  true, 1, 12, length, kOk,
          ZAV_ALREADY_ENCODED, decode,      decode,  plain};
}

Fixture Unreadable(std::string name, Kind kind) {
  constexpr uint32_t kFailed = ZAV_READ_FAILED;
  return {std::move(name), kind,    {},      kFailed, false, 0, 0, 0,
          kFailed,         kFailed, kFailed, kFailed, {}};
}

// The rows sit on both sides of each limit: six magic bytes are plain, seven are truncated, twelve
// bytes make a full header. Bodies are padded to blocks of 8, so length 9 needs 16 stored bytes
// and 8 are too few. A length above the bound gives ZAV_TOO_LARGE even though the body is short
// too, so the bound has to be checked first.
std::vector<Fixture> Fixtures() {
  const Bytes text = ToBytes("hello\nworld\n");
  const Bytes pattern = Pattern(255);
  return {
      PlainFile("Empty", {}),
      PlainFile("Text", text),
      PlainFile("FirstFourMagicBytes", ToBytes("ZAV*")),
      PlainFile("SixMagicBytes", Magic(6)),
      PlainFile("SeventhByteDiffers", Plus(Magic(6), FromHex("59 01 00000000"))),
      PlainFile("FirstByteDiffers", FromHex("7A41562A004E58 01 00000000")),
      // The magic holds a NUL: the bytes after it count as much as those before.
      PlainFile("NulByteDiffers", FromHex("5A41562A 20 4E58 01 00000000")),
      PlainFile("BytesAfterTheNulDiffer", FromHex("5A41562A 00 4142 01 00000000")),
      PlainFile("HighBytes", FromHex("DA C1 D6 AA 80 CE D8 81 FF")),
      ShortHeader("SevenMagicBytes", Magic(7)),
      ShortHeader("MagicAndMode", Plus(Magic(7), FromHex("01"))),
      ShortHeader("MagicModeAndTwoLengthBytes", Plus(Magic(7), FromHex("01 0000"))),
      ShortHeader("MagicModeAndThreeLengthBytes", Plus(Magic(7), FromHex("01 000000"))),
      // The mode is judged only once the header is complete.
      ShortHeader("ModeTwoWithTwoLengthBytes", Plus(Magic(7), FromHex("02 0000"))),
      OtherMode("ModeTwo", 2, 0, {}),
      OtherMode("ModeZeroWithABody", 0, 8, Pattern(8)),
      OtherMode("ModeFF", 0xFF, 258, {}),
      // Plain text that starts with the magic is taken for a container, here of mode '1'.
      OtherMode("TextAfterTheMagic", '1', 0x74786574, ToBytes(" and more text")),
      Container("EmptyContainer", Header(1, 0), 0, kOk),
      Container("Valid", Encoded(text), 12, kOk, text),
      Container("TrailingBytesAreIgnored", Plus(Encoded(text), ToBytes("trailing")), 12, kOk, text),
      // 0xFF in the length's low byte must not spread into the bytes above it.
      Container("LengthWithAHighLowByte", Encoded(pattern), 255, kOk, pattern),
      Container("HeaderWithoutItsBody", Header(1, 258), 258, kTruncated),
      Container("BodyOneBlockShort", Plus(Header(1, 9), Bytes(8, 0x11)), 9, kTruncated),
      Container("BodyOneByteShort", Plus(Header(1, 8), Bytes(7, 0x11)), 8, kTruncated),
      Container("LengthJustAboveTheBound", Plus(Header(1, ZAV_MAX_FILE_BYTES + 1), Bytes(8, 1)),
                ZAV_MAX_FILE_BYTES + 1, ZAV_TOO_LARGE),
      Container("LengthWithTheTopBitSet", Header(1, 0x80000000u), 0x80000000u, ZAV_TOO_LARGE),
      Container("LengthAllOnes", Header(1, 0xFFFFFFFFu), 0xFFFFFFFFu, ZAV_TOO_LARGE),
      Unreadable("Directory", Kind::kDirectory),
      Unreadable("Missing", Kind::kMissing),
  };
}

class FixtureTest : public testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    const Fixture& f = GetParam();
    if (f.kind == Kind::kFile) WriteFile(input_, f.content);
    if (f.kind == Kind::kDirectory) {
      ASSERT_TRUE(std::filesystem::create_directory(input_));
    }
  }

  // Must stay declared before input_, whose initializer calls it; members are initialized in
  // declaration order.
  TempDir dir_;
  std::string input_ = dir_.File("input");
};

INSTANTIATE_TEST_SUITE_P(Files, FixtureTest, testing::ValuesIn(Fixtures()),
                         [](const testing::TestParamInfo<Fixture>& param) {
                           // gtest accepts only unique names made of letters, digits and
                           // underscores here, which limits how fixtures may be named.
                           return param.param.name;
                         });

TEST_P(FixtureTest, Probe) {
  const Fixture& f = GetParam();
  // The outs start at values that no plain file may report, so a probe that succeeds without
  // setting them fails the test.
  bool is_container = true;
  uint32_t mode = 99, body_offset = 99, plain_length = 99;
  ASSERT_EQ(u32ProbeFile(input_.c_str(), &is_container, &mode, &body_offset, &plain_length),
            f.probe);
  if (f.probe != ZAV_OK) return;
  EXPECT_EQ(is_container, f.is_container);
  EXPECT_EQ(mode, f.mode);
  EXPECT_EQ(body_offset, f.body_offset);
  EXPECT_EQ(plain_length, f.plain_length);
}

// is-container is handed out on success and with ZAV_BAD_MODE; a failed probe leaves it alone.
TEST_P(FixtureTest, Classify) {
  const Fixture& f = GetParam();
  // Both starting values are needed: with one alone, a failing call that wrote that same value
  // would pass for one that left it alone.
  for (bool before : {false, true}) {
    bool is_container = before;
    EXPECT_EQ(u32ClassifyFile(input_.c_str(), &is_container), f.classify);
    bool handed_out = f.classify == ZAV_OK || f.classify == ZAV_BAD_MODE;
    EXPECT_EQ(is_container, handed_out ? f.is_container : before) << "was " << before;
  }
}

// A failed encoding leaves the output as it was; a successful one holds the source's bytes.
TEST_P(FixtureTest, Encode) {
  const Fixture& f = GetParam();
  const std::string output = dir_.File("output");
  WriteFile(output, "previous output");
  EXPECT_EQ(u32EncodeFile(Cipher(), input_.c_str(), output.c_str()), f.encode);
  if (f.encode != ZAV_OK) {
    EXPECT_EQ(ReadFile(output), ToBytes("previous output"));
    return;
  }
  // Compares with a second, separate encoding, which works only because the same content and key
  // give the same container bytes.
  EXPECT_EQ(ReadFile(output), Encoded(f.content));
}

TEST_P(FixtureTest, DecodeFromFile) {
  const Fixture& f = GetParam();
  uint8_t* data = reinterpret_cast<uint8_t*>(&data);
  uint32_t length = 99;
  EXPECT_EQ(u32DecodeFromFile(*Cipher().context, input_.c_str(), &data, &length), f.decode);
  if (f.decode != ZAV_OK) {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    return;
  }
  // Also holds for EmptyContainer: success with length 0 still hands out a buffer, which has to be
  // released.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(ToHex(Bytes(data, data + length)), ToHex(f.plain));
  ReleaseContent(data, length);
}

TEST_P(FixtureTest, Decode) {
  const Fixture& f = GetParam();
  const std::string output = dir_.File("output");
  WriteFile(output, "previous plain");
  EXPECT_EQ(u32DecodeFile(Cipher(), input_.c_str(), output.c_str()), f.decode);
  EXPECT_EQ(ToHex(ReadFile(output)),
            ToHex(f.decode == ZAV_OK ? f.plain : ToBytes("previous plain")));
  // Checked after success and failure alike, so a refused decode may not leave a temporary file
  // behind either.
  EXPECT_TRUE(TemporaryFiles(dir_).empty());
}

TEST_P(FixtureTest, Open) {
  const Fixture& f = GetParam();
  OpenFileState open{};
  EXPECT_EQ(u32OpenFile(open, Cipher(), input_.c_str()), f.open);
  if (f.open != ZAV_OK) {
    EXPECT_EQ(open.buffer, nullptr);
    EXPECT_EQ(open.length, 0u);
    return;
  }
  ASSERT_NE(open.buffer, nullptr) << "an open empty file still has a buffer";
  EXPECT_EQ(open.position, 0u);
  // An open decrypts only its first chunk, so comparing the whole buffer at once relies on the
  // content fitting into it. The longest content opened here has 255 bytes; a much larger fixture
  // would have to be read through the reader instead.
  EXPECT_EQ(ToHex(Bytes(open.buffer, open.buffer + open.length)), ToHex(f.plain));
  FreeOpenFile(open);
  EXPECT_EQ(open.buffer, nullptr);
}

// Each call spoils one argument and keeps the others valid, on a file that exists, so the code can
// only come from that argument.
TEST(ProbeAndClassify, RefuseNullOrEmptyArguments) {
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  const std::string file = dir.File("f");
  const char* path = file.c_str();
  bool is_container = false;
  uint32_t mode = 0, offset = 0, length = 0;
  EXPECT_EQ(u32ProbeFile(nullptr, &is_container, &mode, &offset, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ProbeFile("", &is_container, &mode, &offset, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ProbeFile(path, nullptr, &mode, &offset, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ProbeFile(path, &is_container, nullptr, &offset, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ProbeFile(path, &is_container, &mode, nullptr, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ProbeFile(path, &is_container, &mode, &offset, nullptr), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ClassifyFile(nullptr, &is_container), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ClassifyFile("", &is_container), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ClassifyFile(path, nullptr), ZAV_BAD_ARGUMENT);
}

// The length is stored least significant byte first.
TEST(Header, HoldsMagicModeAndLengthLeastSignificantByteFirst) {
  // For example 258 is 0x00000102 and is stored as 02 01 00 00, and 128,000,000 is 0x07A12000,
  // stored as 00 20 A1 07. Lengths above the bound are included because WriteHeader stores what it
  // is given.
  const struct {
    uint32_t length;
    const char* hex;
  } cases[] = {
      {0, "5A41562A004E5801 00000000"},           {258, "5A41562A004E5801 02010000"},
      {0x12345678u, "5A41562A004E5801 78563412"}, {ZAV_MAX_FILE_BYTES, "5A41562A004E5801 0020A107"},
      {0x80000000u, "5A41562A004E5801 00000080"},
  };
  for (const auto& c : cases) {
    uint8_t header[kHeaderBytes];
    WriteHeader(c.length, header);
    EXPECT_EQ(ToHex(Bytes(header, header + kHeaderBytes)), ToHex(FromHex(c.hex))) << c.length;
  }
  // And the encoder writes exactly that header.
  const Bytes container = Encoded(Pattern(258));
  // 258 plain bytes are padded to 33 blocks of 8, which is 264, while the header keeps the
  // unpadded 258. A wrong size stops the test here, before the first 12 bytes are taken.
  ASSERT_EQ(container.size(), 12u + 264u);
  EXPECT_EQ(ToHex(Bytes(container.begin(), container.begin() + 12)),
            ToHex(FromHex("5A41562A004E5801 02010000")));
}

}  // namespace
}  // namespace zav::test
