// The container header read from its bytes, with no file involved: one table of byte strings, and
// how far a reader has to read before the header is decided.
#include <gtest/gtest.h>

#include <string>

#include "formats/container_header.h"
#include "support/vectors.h"
#include "zav.h"

namespace zav::test {
namespace {

const char* ProblemName(HeaderProblem problem) {
  switch (problem) {
    case HeaderProblem::kNone:
      return "none";
    case HeaderProblem::kEndsEarly:
      return "ends early";
    case HeaderProblem::kOtherMode:
      return "other mode";
    case HeaderProblem::kLengthAboveBound:
      return "length above the bound";
  }
  return "?";
}

TEST(HeaderParser, ReadsTheMagicTheModeAndTheLengthLeastSignificantByteFirst) {
  constexpr auto kNone = HeaderProblem::kNone;
  constexpr auto kEndsEarly = HeaderProblem::kEndsEarly;
  constexpr auto kOtherMode = HeaderProblem::kOtherMode;
  constexpr auto kAbove = HeaderProblem::kLengthAboveBound;
  const struct {
    const char* name;
    const char* hex;  // the first bytes of the file
    bool magic_matched;
    uint8_t mode;
    uint32_t plain_length;
    HeaderProblem problem;
  } cases[] = {
      {"empty", "", false, 0, 0, kNone},
      {"the first four magic bytes", "5A41562A", false, 0, 0, kNone},
      {"six magic bytes", "5A41562A004E", false, 0, 0, kNone},
      {"the seventh byte differs", "5A41562A004E59 01 00000000", false, 0, 0, kNone},
      {"the first byte differs", "7A41562A004E58 01 00000000", false, 0, 0, kNone},
      {"the NUL differs", "5A41562A204E58 01 00000000", false, 0, 0, kNone},
      {"the magic alone", "5A41562A004E58", true, 0, 0, kEndsEarly},
      {"the magic and the mode", "5A41562A004E58 01", true, 0, 0, kEndsEarly},
      {"three length bytes", "5A41562A004E58 01 000000", true, 0, 0, kEndsEarly},
      // The mode is judged only once the header is complete.
      {"mode 2 and two length bytes", "5A41562A004E58 02 0000", true, 0, 0, kEndsEarly},
      {"empty container", "5A41562A004E58 01 00000000", true, 1, 0, kNone},
      {"length 258", "5A41562A004E58 01 02010000", true, 1, 258, kNone},
      {"high length bytes", "5A41562A004E58 01 FFFFFF00", true, 1, 0xFFFFFF, kNone},
      {"bytes after the header", "5A41562A004E58 01 08000000 FFFFFFFF", true, 1, 8, kNone},
      {"length at the bound", "5A41562A004E58 01 0020A107", true, 1, ZAV_MAX_FILE_BYTES, kNone},
      {"length above the bound", "5A41562A004E58 01 0120A107", true, 1, ZAV_MAX_FILE_BYTES + 1,
       kAbove},
      {"length all ones", "5A41562A004E58 01 FFFFFFFF", true, 1, 0xFFFFFFFF, kAbove},
      {"mode 2", "5A41562A004E58 02 00000000", true, 2, 0, kOtherMode},
      {"mode 0", "5A41562A004E58 00 08000000", true, 0, 8, kOtherMode},
      // The mode comes first: a length above the bound in another mode is a bad mode.
      {"mode FF, length above the bound", "5A41562A004E58 FF FFFFFFFF", true, 0xFF, 0xFFFFFFFF,
       kOtherMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = FromHex(c.hex);
    const ContainerHeader header = ParseHeader(bytes.data(), bytes.size());
    EXPECT_EQ(header.magic_matched, c.magic_matched);
    EXPECT_EQ(header.mode, c.mode);
    EXPECT_EQ(header.plain_length, c.plain_length);
    EXPECT_STREQ(ProblemName(header.problem), ProblemName(c.problem));
  }
}

// A reader reads on while the header is undecided: up to 12 bytes while they agree with the
// magic, and not past the first byte that differs from it.
TEST(HeaderParser, WantsMoreBytesOnlyWhileTheHeaderIsUndecided) {
  const struct {
    const char* name;
    const char* hex;         // the file's bytes, of which each prefix is looked at
    std::size_t decided_at;  // the shortest prefix that wants no more
  } cases[] = {
      {"a container", "5A41562A004E58 01 00000000 FFFF", 12},
      {"the first byte differs", "7A41562A004E58 01 00000000", 1},
      {"the seventh byte differs", "5A41562A004E59 01 00000000", 7},
      {"the fourth byte differs", "5A41567A004E58 01 00000000", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = FromHex(c.hex);
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
      EXPECT_EQ(HeaderWantsMore(bytes.data(), size), size < c.decided_at) << size << " bytes";
    }
  }
}

TEST(HeaderParser, ReadsBackWhatWasWritten) {
  for (uint32_t length : {0u, 1u, 258u, 0x12345678u, 0x80000000u}) {
    uint8_t bytes[kHeaderBytes];
    WriteHeader(length, bytes);
    const ContainerHeader header = ParseHeader(bytes, sizeof bytes);
    EXPECT_TRUE(header.magic_matched) << length;
    EXPECT_EQ(header.mode, kContainerMode) << length;
    EXPECT_EQ(header.plain_length, length);
  }
}

}  // namespace
}  // namespace zav::test
