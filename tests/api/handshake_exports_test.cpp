// zav_u32InitLib and zav_u32GetPreToken through the shared library: the table handed out, its
// replacement, and the per-thread generator behind both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "support/host.h"

namespace {

using Table = std::array<uint32_t, ZAV_HANDSHAKE_TABLE_SIZE>;

constexpr uint32_t kDrawnBits = 0x7FFF7FFFu;
constexpr char kMissing[] = "/nonexistent/zav-handshake";

// Accepted responses get as far as the work, which fails on the missing file.
uint32_t OpenMissing(uint32_t response) { return zav_u32OpenFile(response, kMissing); }

// The table is seeded from the clock in whole seconds; a different table needs the next second.
void WaitForNextSecond() {
  std::time_t start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Table InitTable() {
  Table table{};
  EXPECT_EQ(zav_u32InitLib(table.data()), ZAV_OK);
  return table;
}

TEST(InitLib, WritesExactlyTheTableSizeWordsIntoTheHostArray) {
  // Drawn words never have bit 31 set, so none can equal the sentinel.
  constexpr uint32_t kSentinel = 0xFFFFFFFFu;
  std::array<uint32_t, ZAV_HANDSHAKE_TABLE_SIZE + 2> array;
  array.fill(kSentinel);
  ASSERT_EQ(zav_u32InitLib(array.data()), ZAV_OK);
  for (std::size_t i = 0; i < ZAV_HANDSHAKE_TABLE_SIZE; ++i) EXPECT_NE(array[i], kSentinel) << i;
  EXPECT_EQ(array[ZAV_HANDSHAKE_TABLE_SIZE], kSentinel);
  EXPECT_EQ(array[ZAV_HANDSHAKE_TABLE_SIZE + 1], kSentinel);
}

TEST(InitLib, AgainBetweenPreTokenAndCallRequiresTheNewTable) {
  struct Case {
    const char* name;
    bool answer_over_new_table;
    uint32_t expected;
  };
  const Case cases[] = {
      {"response over the new table", true, ZAV_READ_FAILED},
      {"response over the replaced table", false, ZAV_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table old_table = InitTable();
    WaitForNextSecond();
    uint32_t pre_token = zav_u32GetPreToken();
    Table new_table = InitTable();
    ASSERT_NE(old_table, new_table);
    uint32_t over_new = zav_response(pre_token, new_table.data());
    uint32_t over_old = zav_response(pre_token, old_table.data());
    ASSERT_NE(over_new, over_old);
    EXPECT_EQ(OpenMissing(c.answer_over_new_table ? over_new : over_old), c.expected);
  }
}

TEST(InitLib, WithinOneSecondHandsOutTheSameTable) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::time_t before = std::time(nullptr);
    Table first = InitTable();
    zav_u32GetPreToken();  // moves the generator on; the next init reseeds it
    Table second = InitTable();
    if (std::time(nullptr) != before) continue;
    EXPECT_EQ(first, second);
    EXPECT_NE(first, Table{});
    return;
  }
  FAIL() << "the clock ticked over on every attempt";
}

TEST(InitLib, NullTableIsBadArgumentAndChangesNothing) {
  Table table = InitTable();
  uint32_t pre_token = zav_u32GetPreToken();
  // In a new second a reseed would give a different table, and the response would stop matching.
  WaitForNextSecond();
  EXPECT_EQ(zav_u32InitLib(nullptr), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(OpenMissing(zav_response(pre_token, table.data())), ZAV_READ_FAILED)
      << "pre-token still armed, table unchanged";
}

TEST(InitLib, TableWordsAndPreTokensHaveBits15And31Clear) {
  Table table = InitTable();
  uint32_t seen = 0;
  for (uint32_t word : table) {
    EXPECT_EQ(word & ~kDrawnBits, 0u) << std::hex << word;
    seen |= word;
  }
  for (int i = 0; i < 2000; ++i) {
    uint32_t pre_token = zav_u32GetPreToken();
    ASSERT_EQ(pre_token & ~kDrawnBits, 0u) << std::hex << pre_token;
    seen |= pre_token;
  }
  EXPECT_EQ(seen, kDrawnBits) << "some bit below 31 other than 15 never occurs";
}

std::vector<uint32_t> PreTokensOnNewThread(bool init_first) {
  std::vector<uint32_t> tokens;
  std::thread([&] {
    Table table{};
    if (init_first && zav_u32InitLib(table.data()) != ZAV_OK) return;
    for (int i = 0; i < 32; ++i) tokens.push_back(zav_u32GetPreToken());
  }).join();
  return tokens;
}

TEST(GetPreToken, FreshThreadsDrawFromTheDefaultSeed) {
  std::vector<uint32_t> first = PreTokensOnNewThread(false);
  InitTable();  // seeds this thread only
  std::vector<uint32_t> second = PreTokensOnNewThread(false);
  std::vector<uint32_t> seeded = PreTokensOnNewThread(true);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first, second);
  ASSERT_EQ(seeded.size(), 32u);
  EXPECT_NE(first, seeded);
  EXPECT_NE(std::count(first.begin(), first.end(), first.front()), 32);
}

}  // namespace
