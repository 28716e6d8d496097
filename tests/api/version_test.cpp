/*
 * Reads the version text before and after a handshake and a refused open, and requires the same
 * pointer as well as the same characters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/host.h"
#include "zav_version.h"

TEST(Version, IsTheSameConstantTextBeforeAndAfterOtherCalls) {
  const char* before = zav_pcGetVersion();
  EXPECT_STREQ(before, ZAV_VERSION_TEXT);
  zav::test::Host host;
  ASSERT_EQ(host.Init(), ZAV_OK);
  EXPECT_EQ(zav_u32OpenFile(host.Response(), "/nonexistent/zav"), ZAV_READ_FAILED);
  EXPECT_EQ(zav_pcGetVersion(), before);
  EXPECT_STREQ(zav_pcGetVersion(), ZAV_VERSION_TEXT);
}
