// Names and messages of the result codes, from the host header.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zav_host.h"

namespace {

struct Code {
  uint32_t code;
  uint32_t value;  // the number the code stands for at the interface
  const char* name;
};

// #code spells the constant as written, so each name is checked against the macro it names.
#define ZAV_CODE(code, value) \
  { code, value, #code }
const Code kCodes[] = {
    ZAV_CODE(ZAV_OK, 0),
    ZAV_CODE(ZAV_END_OF_DATA, 1),
    ZAV_CODE(ZAV_NOT_OPEN, 2),
    ZAV_CODE(ZAV_BAD_ARGUMENT, 3),
    ZAV_CODE(ZAV_LINE_TRUNCATED, 4),
    ZAV_CODE(ZAV_OUT_OF_MEMORY, 5),
    ZAV_CODE(ZAV_WRITE_FAILED, 7),
    ZAV_CODE(ZAV_READ_FAILED, 8),
    ZAV_CODE(ZAV_BAD_MODE, 10),
    ZAV_CODE(ZAV_TRUNCATED, 11),
    ZAV_CODE(ZAV_TOO_LARGE, 12),
    ZAV_CODE(ZAV_ALREADY_ENCODED, 13),
    ZAV_CODE(ZAV_NOT_ENCODED, 14),
    ZAV_CODE(ZAV_ACCESS_DENIED, 15),
    ZAV_CODE(ZAV_KEY_UNAVAILABLE, 16),
};
#undef ZAV_CODE

constexpr char kUnknownName[] = "ZAV_UNKNOWN";
constexpr char kUnknownMessage[] = "unknown result code";

TEST(ResultNames, EveryCodeHasItsOwnNameAndMessage) {
  std::set<std::string> messages;
  for (const Code& c : kCodes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, c.value);
    EXPECT_STREQ(zav_result_name(c.code), c.name);
    const char* message = zav_result_message(c.code);
    ASSERT_NE(message, nullptr);
    EXPECT_GT(std::string(message).size(), 3u);
    EXPECT_STRNE(message, kUnknownMessage);
    EXPECT_TRUE(messages.insert(message).second) << "message shared with another code";
  }
}

TEST(ResultNames, UnknownCodesGetTheUnknownNameAndMessage) {
  // The unused numbers inside the range, the first one past it, and the far end.
  for (uint32_t code : {6u, 9u, 17u, 100u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(zav_result_name(code), kUnknownName);
    EXPECT_STREQ(zav_result_message(code), kUnknownMessage);
  }
}

}  // namespace
