// The frame that the four guarded exports share, seen through the shared library: argument checks,
// then (for reading) the open check, then the response check that spends the pre-token, then the
// work.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"

namespace {

using zav::test::FileExists;
using zav::test::TempDir;
using zav::test::WriteFile;

using Call = std::function<uint32_t(uint32_t response)>;

// The texts used here contain no '#', so a single byte written to the line buffer, even a
// terminating zero, shows up in LineUntouched.
constexpr char kSentinel = '#';
constexpr uint32_t kLineSize = 32;

// Each test starts with no file open, a new handshake table, and a plain file with its container
// in a temporary directory. The library keeps its open file between calls, so zav_Free runs at
// both ends to keep one test's file out of the next.
class GuardedFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    zav_Free();
    ASSERT_EQ(host.Init(), ZAV_OK);
    WriteFile(plain, "first line\nsecond line\n");
    ASSERT_EQ(zav_u32EncodeFile(host.Response(), plain.c_str(), container.c_str()), ZAV_OK);
    ResetLine();
  }
  void TearDown() override { zav_Free(); }

  void ResetLine() { std::memset(line, kSentinel, sizeof line); }
  bool LineUntouched() const {
    for (char c : line) {
      if (c != kSentinel) return false;
    }
    return true;
  }

  // Spends whatever pre-token is waiting with a wrong response, and returns the right one: a
  // response that would have matched, offered when nothing is armed.
  uint32_t Disarm() {
    uint32_t right = host.Response();
    // One flipped bit makes a certain mismatch, and the refusal spends the pre-token. The path
    // must be non-empty, or the argument check would answer first and leave the pre-token armed;
    // the file need not exist, since the work is not reached.
    EXPECT_EQ(zav_u32OpenFile(right ^ 1u, missing.c_str()), ZAV_ACCESS_DENIED);
    return right;
  }

  // Opens the plain file and reads its first line, so a read position is there to be kept.
  void OpenAndReadFirstLine() {
    ASSERT_EQ(zav_u32OpenFile(host.Response(), plain.c_str()), ZAV_OK);
    // Reads into a buffer of its own, so that the sentinel bytes in line are not disturbed. A
    // failed ASSERT only leaves this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    char first[kLineSize];
    ASSERT_EQ(zav_u32ReadLine(host.Response(), first, kLineSize), ZAV_OK);
    ASSERT_STREQ(first, "first line");
  }

  // Takes its own pre-token, replacing one that is still armed, and moves the read position on by
  // a line. Call it only after the response under test has been offered.
  std::string NextLine() {
    char next[kLineSize] = {};
    EXPECT_EQ(zav_u32ReadLine(host.Response(), next, kLineSize), ZAV_OK);
    return next;
  }

  // Has to stand before the paths: members are initialised in the order of declaration, and the
  // paths call dir.File.
  TempDir dir;
  zav::test::Host host;
  std::string plain = dir.File("plain.txt");
  std::string container = dir.File("plain.zav");
  std::string missing = dir.File("missing");
  std::string output = dir.File("output");
  char line[kLineSize];
};

struct ArgumentCase {
  std::string name;
  Call bad;        // fails its argument checks
  Call corrected;  // the same export with valid arguments, which succeeds
};

std::vector<ArgumentCase> ArgumentCases(const std::string& plain, const std::string& container,
                                        const std::string& output, char* line) {
  // The calls capture these raw pointers, not the strings, so the strings and the line buffer have
  // to outlive the returned cases. The fixture's members do.
  const char* p = plain.c_str();
  const char* c = container.c_str();
  const char* o = output.c_str();
  Call open = [p](uint32_t r) { return zav_u32OpenFile(r, p); };
  Call read = [line](uint32_t r) { return zav_u32ReadLine(r, line, kLineSize); };
  Call encode = [p, o](uint32_t r) { return zav_u32EncodeFile(r, p, o); };
  Call decode = [c, o](uint32_t r) { return zav_u32DecodeFile(r, c, o); };
  return {
      {"open, null path", [](uint32_t r) { return zav_u32OpenFile(r, nullptr); }, open},
      {"open, empty path", [](uint32_t r) { return zav_u32OpenFile(r, ""); }, open},
      {"read, null buffer", [](uint32_t r) { return zav_u32ReadLine(r, nullptr, kLineSize); },
       read},
      {"read, size 0", [line](uint32_t r) { return zav_u32ReadLine(r, line, 0); }, read},
      {"read, size 1", [line](uint32_t r) { return zav_u32ReadLine(r, line, 1); }, read},
      {"read, null buffer and size 0", [](uint32_t r) { return zav_u32ReadLine(r, nullptr, 0); },
       read},
      {"encode, null source", [o](uint32_t r) { return zav_u32EncodeFile(r, nullptr, o); }, encode},
      {"encode, empty source", [o](uint32_t r) { return zav_u32EncodeFile(r, "", o); }, encode},
      {"encode, null container", [p](uint32_t r) { return zav_u32EncodeFile(r, p, nullptr); },
       encode},
      {"encode, empty container", [p](uint32_t r) { return zav_u32EncodeFile(r, p, ""); }, encode},
      {"decode, null container", [o](uint32_t r) { return zav_u32DecodeFile(r, nullptr, o); },
       decode},
      {"decode, empty container", [o](uint32_t r) { return zav_u32DecodeFile(r, "", o); }, decode},
      {"decode, null plain", [c](uint32_t r) { return zav_u32DecodeFile(r, c, nullptr); }, decode},
      {"decode, empty plain", [c](uint32_t r) { return zav_u32DecodeFile(r, c, ""); }, decode},
  };
}

// One response goes through three calls. The bad call is turned away before the response check, so
// the corrected call can still use the response; the third call finds it spent.
TEST_F(GuardedFrame, BadArgumentLeavesThePreTokenForTheCorrectedCall) {
  for (const ArgumentCase& c : ArgumentCases(plain, container, output, line)) {
    SCOPED_TRACE(c.name);
    // Reopened for each case, so that the corrected read finds the second line waiting and not the
    // end of the data.
    ASSERT_NO_FATAL_FAILURE(OpenAndReadFirstLine());
    ResetLine();
    uint32_t response = host.Response();
    EXPECT_EQ(c.bad(response), ZAV_BAD_ARGUMENT);
    EXPECT_TRUE(LineUntouched());
    EXPECT_EQ(c.corrected(response), ZAV_OK);
    EXPECT_EQ(c.corrected(response), ZAV_ACCESS_DENIED) << "the corrected call spent it";
  }
}

TEST_F(GuardedFrame, ArgumentChecksComeBeforeTheOpenAndResponseChecks) {
  for (const ArgumentCase& c : ArgumentCases(plain, container, output, line)) {
    SCOPED_TRACE(c.name);
    zav_Free();  // no file open, and nothing armed
    // With no file open and nothing armed, the later checks would give ZAV_NOT_OPEN or
    // ZAV_ACCESS_DENIED. Getting ZAV_BAD_ARGUMENT therefore shows that the arguments are looked at
    // first.
    uint32_t stale = Disarm();
    ResetLine();
    EXPECT_EQ(c.bad(stale), ZAV_BAD_ARGUMENT);
    EXPECT_TRUE(LineUntouched());
  }
}

TEST_F(GuardedFrame, NotOpenComesBeforeTheResponseCheckAndLeavesThePreTokenArmed) {
  zav_Free();
  uint32_t stale = Disarm();
  EXPECT_EQ(zav_u32ReadLine(stale, line, kLineSize), ZAV_NOT_OPEN) << "with nothing armed";
  EXPECT_EQ(zav_u32ReadLine(stale ^ 1u, line, kLineSize), ZAV_NOT_OPEN) << "wrong response";

  // The same response is offered twice: the read stops at the open check, and the open that
  // follows accepts it, which it could not do had the read spent the pre-token.
  uint32_t response = host.Response();
  EXPECT_EQ(zav_u32ReadLine(response, line, kLineSize), ZAV_NOT_OPEN);
  EXPECT_TRUE(LineUntouched());
  EXPECT_EQ(zav_u32OpenFile(response, plain.c_str()), ZAV_OK);
  EXPECT_EQ(NextLine(), "first line");
}

TEST_F(GuardedFrame, EveryCheckedCallSpendsThePreTokenWhateverTheWorkGives) {
  struct Case {
    std::string name;
    // Runs before the response is taken, because the open calls in it need pre-tokens of their own
    // and would replace one issued earlier.
    std::function<void()> prepare;
    Call call;
    uint32_t expected;
  };
  const char* p = plain.c_str();
  const char* c = container.c_str();
  const char* m = missing.c_str();
  const char* o = output.c_str();
  char* l = line;
  auto nothing = [] {};
  auto open_plain = [this] { ASSERT_EQ(zav_u32OpenFile(host.Response(), plain.c_str()), ZAV_OK); };
  auto open_empty = [this] {
    WriteFile(dir.File("empty"), "");
    ASSERT_EQ(zav_u32OpenFile(host.Response(), dir.File("empty").c_str()), ZAV_OK);
  };
  const Case cases[] = {
      {"open, missing file", nothing, [m](uint32_t r) { return zav_u32OpenFile(r, m); },
       ZAV_READ_FAILED},
      {"open, plain file", nothing, [p](uint32_t r) { return zav_u32OpenFile(r, p); }, ZAV_OK},
      {"open, container", nothing, [c](uint32_t r) { return zav_u32OpenFile(r, c); }, ZAV_OK},
      {"read, a line", open_plain, [l](uint32_t r) { return zav_u32ReadLine(r, l, kLineSize); },
       ZAV_OK},
      {"read, piece of a line", open_plain, [l](uint32_t r) { return zav_u32ReadLine(r, l, 4); },
       ZAV_LINE_TRUNCATED},
      {"read, end of data", open_empty,
       [l](uint32_t r) { return zav_u32ReadLine(r, l, kLineSize); }, ZAV_END_OF_DATA},
      {"encode, missing source", nothing, [m, o](uint32_t r) { return zav_u32EncodeFile(r, m, o); },
       ZAV_READ_FAILED},
      {"encode, container source", nothing,
       [c, o](uint32_t r) { return zav_u32EncodeFile(r, c, o); }, ZAV_ALREADY_ENCODED},
      {"encode, plain source", nothing, [p, o](uint32_t r) { return zav_u32EncodeFile(r, p, o); },
       ZAV_OK},
      {"decode, missing source", nothing, [m, o](uint32_t r) { return zav_u32DecodeFile(r, m, o); },
       ZAV_READ_FAILED},
      {"decode, plain source", nothing, [p, o](uint32_t r) { return zav_u32DecodeFile(r, p, o); },
       ZAV_NOT_ENCODED},
      {"decode, container", nothing, [c, o](uint32_t r) { return zav_u32DecodeFile(r, c, o); },
       ZAV_OK},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    zav_Free();
    ASSERT_NO_FATAL_FAILURE(t.prepare());
    uint32_t response = host.Response();
    EXPECT_EQ(t.call(response), t.expected);
    // In the read rows the file is still open at this point, so the refusal comes from the
    // response check and not from the open check, even after ZAV_END_OF_DATA.
    EXPECT_EQ(t.call(response), ZAV_ACCESS_DENIED) << "second call after one pre-token";
    // The four exports share one pre-token, so a response spent on one of them is no good for
    // another.
    EXPECT_EQ(zav_u32OpenFile(response, p), ZAV_ACCESS_DENIED);
  }
}

TEST_F(GuardedFrame, RefusedCallDoesNoWork) {
  struct Refusal {
    std::string name;
    std::function<uint32_t()> arrange;  // sets up the refusal, returns the response to offer
  };
  const Refusal refusals[] = {
      {"right response after a wrong one", [this] { return Disarm(); }},
      {"response already used",
       [this] {
         // Spent by an accepted call whose work fails and leaves the open file alone.
         uint32_t used = host.Response();
         EXPECT_EQ(zav_u32EncodeFile(used, missing.c_str(), output.c_str()), ZAV_READ_FAILED);
         return used;
       }},
      {"wrong response", [this] { return host.Response() ^ 0x00010000u; }},
      {"response to the earlier of two pre-tokens",
       [this] {
         // Issuing the later pre-token replaces the earlier one, so a response that was right a
         // moment ago is now wrong. Two equal responses would turn this row into an accepted call,
         // hence the check that they differ.
         uint32_t earlier = host.Response();
         uint32_t later = host.Response();
         EXPECT_NE(earlier, later);
         return earlier;
       }},
  };
  const char* c = container.c_str();
  const char* p = plain.c_str();
  const char* o = output.c_str();
  char* l = line;
  const std::pair<std::string, Call> calls[] = {
      {"open", [c](uint32_t r) { return zav_u32OpenFile(r, c); }},
      {"read", [l](uint32_t r) { return zav_u32ReadLine(r, l, kLineSize); }},
      {"encode", [p, o](uint32_t r) { return zav_u32EncodeFile(r, p, o); }},
      {"decode", [c, o](uint32_t r) { return zav_u32DecodeFile(r, c, o); }},
  };
  for (const Refusal& refusal : refusals) {
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(refusal.name + ", " + name);
      ASSERT_NO_FATAL_FAILURE(OpenAndReadFirstLine());
      ResetLine();
      // Arranged last, since OpenAndReadFirstLine takes pre-tokens itself and would undo the
      // refusal being set up.
      uint32_t offered = refusal.arrange();
      EXPECT_EQ(call(offered), ZAV_ACCESS_DENIED);
      // Nothing happened: no output, the line buffer as it was, the open file at its position.
      EXPECT_FALSE(FileExists(output));
      EXPECT_TRUE(LineUntouched());
      // An accepted open would have put the position back to the first line, and an accepted read
      // would have moved past the second, so this one read tells both from a refusal.
      EXPECT_EQ(NextLine(), "second line");
    }
  }
}

// Covers both orders after two pre-tokens: answering the second works, while answering the first
// is refused and leaves nothing armed for the second either.
TEST_F(GuardedFrame, OnlyTheLatestOfTwoPreTokensIsAnswered) {
  uint32_t first = host.Response();
  uint32_t second = host.Response();
  ASSERT_NE(first, second);
  EXPECT_EQ(zav_u32OpenFile(second, plain.c_str()), ZAV_OK);

  first = host.Response();
  second = host.Response();
  ASSERT_NE(first, second);
  EXPECT_EQ(zav_u32OpenFile(first, missing.c_str()), ZAV_ACCESS_DENIED);
  // The refusal spent the second pre-token as well.
  EXPECT_EQ(zav_u32OpenFile(second, missing.c_str()), ZAV_ACCESS_DENIED);
}

}  // namespace
