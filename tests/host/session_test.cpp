// zav::Session, the C++ host API: whole lines, error codes in the zav category, RAII release.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"
#include "zav.hpp"

namespace zav::test {
namespace {

// Collects lines until the first non-zero code and hands that code back, so the caller decides
// whether it was the expected one. The initial text makes the final check meaningful even when the
// first read already fails.
std::vector<std::string> ReadAll(Session& session, std::error_code* end) {
  std::vector<std::string> lines;
  std::string line = "stale";
  while (!(*end = session.read_line(line))) lines.push_back(line);
  EXPECT_EQ(line, "") << "a failed or final read leaves the line empty";
  return lines;
}

// The terminator is put after each line, the last included. An empty terminator therefore suits
// only a case with a single line, since several would run together.
struct LineCase {
  const char* name;
  std::vector<std::string> lines;
  const char* terminator;
};

// Lengths around the piece size: one byte short of it, exactly it, just over, several pieces.
constexpr std::size_t kPiece = Session::kPieceBytes;
const LineCase kLineCases[] = {
    {"Short", {"a", "", "bc"}, "\n"},
    {"FillsOnePiece", {std::string(kPiece - 1, 'a'), "b"}, "\n"},
    {"OneOverAPiece", {std::string(kPiece, 'a'), std::string(kPiece + 1, 'b')}, "\r\n"},
    {"ManyPieces",
     {std::string(3 * kPiece + 17, 'c'), "", std::string(2 * (kPiece - 1), 'd')},
     "\r"},
    {"EndsOnAPieceBoundary", {std::string(2 * (kPiece - 1), 'e')}, ""},
};

// GoogleTest finds this by argument lookup and prints the short name instead of lines that are
// several pieces long.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class SessionLines : public ::testing::TestWithParam<LineCase> {};

// The same text is read once plain and once encoded through one session, and both must give the
// same lines. The second open happens while the first file stands at its end, without a close
// between them.
TEST_P(SessionLines, LongLinesArriveWhole) {
  const LineCase& c = GetParam();
  TempDir dir;
  std::string content;
  // For the Short case this builds "a\n\nbc\n", which must come back as three lines: the empty one
  // in the middle counts, and nothing follows the last terminator.
  for (const std::string& line : c.lines) content += line + c.terminator;
  WriteFile(dir.File("plain.txt"), content);
  Session session;
  ASSERT_FALSE(session.status());
  ASSERT_FALSE(session.encode(dir.File("plain.txt"), dir.File("c.zav")));
  for (const char* file : {"plain.txt", "c.zav"}) {
    ASSERT_FALSE(session.open(dir.File(file))) << file;
    std::error_code end;
    std::vector<std::string> lines = ReadAll(session, &end);
    EXPECT_EQ(end, result::end_of_data) << end.message();
    // A last line without a terminator still counts; an empty one after the last terminator not.
    std::vector<std::string> expected = c.lines;
    EXPECT_EQ(lines, expected) << file;
    std::string line;
    EXPECT_EQ(session.read_line(line), result::end_of_data) << "stays at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SessionCategory, EveryCodeTakesItsMessageAndNameFromTheHostHeader) {
  const std::error_category& zav_category = category();
  EXPECT_STREQ(zav_category.name(), "zav");
  EXPECT_EQ(&zav_category, &category()) << "one category object";
  for (uint32_t code = 0; code <= 17; ++code) {
    std::error_code ec = make_error_code(code);
    EXPECT_EQ(ec.category(), zav_category);
    EXPECT_EQ(ec.value(), static_cast<int>(code));
    // A missing key's message goes on to say where it was looked for.
    EXPECT_EQ(ec.message().substr(0, std::strlen(zav_result_message(code))),
              zav_result_message(code))
        << code;
    if (code != ZAV_KEY_UNAVAILABLE) {
      EXPECT_EQ(ec.message(), zav_result_message(code)) << code;
    }
    EXPECT_STREQ(name(ec), zav_result_name(code)) << code;
    EXPECT_EQ(static_cast<bool>(ec), code != ZAV_OK) << "only success is falsy";
  }
  std::error_code from_enum = result::truncated;
  EXPECT_EQ(from_enum.value(), static_cast<int>(ZAV_TRUNCATED));
  EXPECT_EQ(from_enum.message(), "the container ends early");
  EXPECT_STREQ(name(std::make_error_code(std::errc::io_error)), "") << "not a zav code";
  EXPECT_NE(std::error_code(static_cast<int>(ZAV_TRUNCATED), std::generic_category()),
            result::truncated);
}

TEST(SessionErrors, FailuresComeBackAsTheLibrarysCodes) {
  TempDir dir;
  WriteFile(dir.File("plain.txt"), "text\n");
  Session session;
  std::string line = "untouched";
  EXPECT_EQ(session.read_line(line), result::not_open);
  EXPECT_EQ(line, "");
  EXPECT_EQ(session.open(dir.File("missing")), result::read_failed);
  EXPECT_EQ(session.open(""), result::bad_argument);
  EXPECT_EQ(session.decode(dir.File("plain.txt"), dir.File("out")), result::not_encoded);
  // This container is the input of the later steps, so a failure here stops the test. The repeated
  // encode, the decode and the final open all read it.
  ASSERT_FALSE(session.encode(dir.File("plain.txt"), dir.File("c.zav")));
  EXPECT_EQ(session.encode(dir.File("c.zav"), dir.File("again.zav")), result::already_encoded);
  EXPECT_EQ(session.encode(dir.File("plain.txt"), dir.File("no/dir/x")), result::write_failed);
  ASSERT_FALSE(session.decode(dir.File("c.zav"), dir.File("back.txt")));
  EXPECT_EQ(ReadFile(dir.File("back.txt")), ToBytes("text\n"));
  // A failed call spent its pre-token; the next one asks for a fresh one and is served.
  ASSERT_FALSE(session.open(dir.File("c.zav")));
  EXPECT_FALSE(session.read_line(line));
  EXPECT_EQ(line, "text");
}

TEST(SessionLifetime, CloseAndTheDestructorReleaseTheOpenFile) {
  TempDir dir;
  WriteFile(dir.File("plain.txt"), "one\ntwo\n");
  std::string line;
  {
    // The block ends the session's life before the host named after is made, so the last check
    // depends on the destructor alone, without a call to close.
    Session session;
    ASSERT_FALSE(session.open(dir.File("plain.txt")));
    session.close();
    EXPECT_EQ(session.read_line(line), result::not_open);
    ASSERT_FALSE(session.open(dir.File("plain.txt")));
    ASSERT_FALSE(session.read_line(line));
    // While the session lives its file stays open, even for another host of the same library.
    Host other;
    ASSERT_EQ(other.Init(), ZAV_OK);
    char buffer[16];
    // The session has read "one", and this host continues with "two": the open file and its
    // position are shared, and the second Init does not reset them.
    EXPECT_EQ(zav_u32ReadLine(other.Response(), buffer, sizeof buffer), ZAV_OK);
    EXPECT_STREQ(buffer, "two");
  }
  Host after;
  ASSERT_EQ(after.Init(), ZAV_OK);
  char buffer[16];
  // Not open, rather than end of data, is the proof of release: both lines were already read, so a
  // file left open would have reported its end.
  EXPECT_EQ(zav_u32ReadLine(after.Response(), buffer, sizeof buffer), ZAV_NOT_OPEN);
}

// A missing key's message says where the library looked, in its order, and how to give a key:
// what a host's std::system_error shows its user. The library's own choice among the same
// places is tested against zav_key_sources() in tests/cipher/key_location_test.cpp.
TEST(SessionCategory, AMissingKeySaysWhereItWasLookedFor) {
#if defined(_WIN32)
  const std::string built_in = "zav.key beside the library";
  const bool credentials_read = false;
#else
  const std::string fixed = ZAV_FIXED_KEY_FILE;
  const std::string built_in =
      fixed.empty() ? (std::filesystem::path(ZAV_SHARED_LIBRARY).parent_path() / "zav.key").string()
                    : fixed;
  const bool credentials_read = true;
#endif
  const struct {
    const char* key_file;
    const char* credentials;
    std::string places;
  } cases[] = {
      {"/srv/app/none.key", nullptr, "ZAV_KEY_FILE=/srv/app/none.key"},
      {"/srv/app/none.key", "/run/credentials/app.service", "ZAV_KEY_FILE=/srv/app/none.key"},
      {nullptr, "/run/credentials/app.service",
       credentials_read ? "$CREDENTIALS_DIRECTORY/zav.key (/run/credentials/app.service/zav.key)"
                          ", then in " +
                              built_in
                        : built_in},
      {"", "", built_in},
      {nullptr, nullptr, built_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.places);
    ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", c.key_file));
    ASSERT_TRUE(SetVariable("CREDENTIALS_DIRECTORY", c.credentials));
    EXPECT_EQ(key_places(), "looked for in " + c.places);
    EXPECT_EQ(make_error_code(result::key_unavailable).message(),
              "no key material could be obtained (looked for in " + c.places +
                  "); give a key with ZAV_KEY_FILE=FILE; `zav keygen FILE` makes one");
  }
  ASSERT_TRUE(SetVariable("ZAV_KEY_FILE", ZAV_TEST_KEY));
  ASSERT_TRUE(SetVariable("CREDENTIALS_DIRECTORY", nullptr));
}

// The phrase is cut to the host's buffer, NUL included, and says how long it is whole.
TEST(SessionCategory, ThePlacesTextFitsTheBufferItIsGiven) {
  const std::string whole = "looked for in ZAV_KEY_FILE=/k";
  for (uint32_t size : {0u, 1u, 5u, static_cast<uint32_t>(whole.size()),
                        static_cast<uint32_t>(whole.size() + 1), 64u}) {
    SCOPED_TRACE(size);
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(zav_key_places_text("/k", nullptr, nullptr, text, size), whole.size());
    if (size > 0) {
      EXPECT_EQ(std::string(text), whole.substr(0, size - 1));
    }
    if (size < sizeof text) {
      EXPECT_EQ(text[size], 'x') << "nothing past the buffer";
    }
  }
}

}  // namespace
}  // namespace zav::test
