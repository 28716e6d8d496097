// The handshake as the library is loaded, before any zav_u32InitLib. This program holds this one
// test only, so the state it sees is the load-time state however the program is run.
#include <gtest/gtest.h>

#include "zav.h"
#include "zav_host.h"

namespace {

constexpr char kMissing[] = "/nonexistent/zav-fresh-state";

TEST(FreshState, TableIsAllZeroSoThePreTokenIsItsOwnResponse) {
  const uint32_t zeros[ZAV_HANDSHAKE_TABLE_SIZE] = {};
  // Nothing is armed at load, not even the all-zero pre-token that would answer to 0.
  EXPECT_EQ(zav_u32OpenFile(zav_response(0, zeros), kMissing), ZAV_ACCESS_DENIED);

  uint32_t pre_token = zav_u32GetPreToken();
  EXPECT_EQ(zav_u32OpenFile(pre_token ^ 1u, kMissing), ZAV_ACCESS_DENIED);

  pre_token = zav_u32GetPreToken();
  EXPECT_EQ(zav_response(pre_token, zeros), pre_token);
  // Accepted: the work runs and fails on the missing file.
  EXPECT_EQ(zav_u32OpenFile(pre_token, kMissing), ZAV_READ_FAILED);
}

}  // namespace
