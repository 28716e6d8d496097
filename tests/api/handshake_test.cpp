// The handshake on a state record of the test's own: table, pre-tokens, the response check and the
// per-thread generator behind them.
#include "api/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zav_host.h"

namespace zav {
namespace {

using Table = std::array<uint32_t, ZAV_HANDSHAKE_TABLE_SIZE>;

constexpr uint32_t kDrawnBits = 0x7FFF7FFFu;  // two 15-bit draws at bits 16..30 and 0..14

// The response written out step by step from the chained lookups: chain absorbs table word k,
// then the word it selects (logical shift by k, modulo the table size) goes into the answer.
uint32_t ReferenceResponse(uint32_t pre_token, const Table& table) {
  // Both values start as the pre-token but then part: chain takes in the table words in order and
  // only picks the index, while expected takes in the picked words.
  uint32_t chain = pre_token;
  uint32_t expected = pre_token;
  for (uint32_t k = 0; k < table.size(); ++k) {
    chain = chain ^ table[k];
    // k is the shift as well as the index, so the table may have at most 32 words: shifting a
    // uint32_t by 32 or more is undefined. The unsigned type makes the shift logical.
    uint32_t index = (chain >> k) % static_cast<uint32_t>(table.size());
    expected = expected ^ table[index];
  }
  return expected;
}

// Words step by 977, so a first word of 1 gives 1, 978, 1955 and so on; differing words let a
// lookup at a wrong index show in the response. The pre-token stays 0 and the flag stays clear.
HandshakeState FilledState(uint32_t first_word) {
  HandshakeState state{};
  for (uint32_t i = 0; i < ZAV_HANDSHAKE_TABLE_SIZE; ++i) state.table[i] = first_word + 977u * i;
  return state;
}

// Draws from the calling thread's generator and moves it on, so what comes back depends on the
// last seed and on the draws made since.
std::vector<uint32_t> DrawWords(std::size_t count) {
  std::vector<uint32_t> words(count);
  for (auto& word : words) word = DrawWord();
  return words;
}

// Runs u32InitHandshake twice within one clock second; retries when the second ticks over.
bool InitTwiceWithinOneSecond(HandshakeState& state, Table& first, Table& second,
                              unsigned draws_between) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::time_t before = std::time(nullptr);
    if (u32InitHandshake(state, first.data()) != ZAV_OK) return false;
    for (unsigned i = 0; i < draws_between; ++i) u32IssuePreToken(state);
    if (u32InitHandshake(state, second.data()) != ZAV_OK) return false;
    // The clock is compared with its value from before the first init; if it has not moved, both
    // inits saw the same second and so the same seed. False means that an init failed or that all
    // five attempts crossed a second.
    if (std::time(nullptr) == before) return true;
  }
  return false;
}

// Sets the host header's function against the written-out reference. Drawn words have bit 31
// clear, so the rows that set it go beyond what a real handshake produces.
TEST(ResponseFunction, FollowsTheChainedLookupsForAnyInput) {
  struct Case {
    const char* name;
    uint32_t pre_token;
    uint32_t first_word;
  };
  // High bits in the pre-token or table tell a logical shift from an arithmetic one.
  const Case cases[] = {
      {"small words", 0x00001234u, 0x00000001u},
      {"generated shape", 0x7FFF7FFFu, 0x12340567u},
      {"bit 31 set in the pre-token", 0x80000001u, 0x00010000u},
      {"bit 31 set in the table", 0x0000FFFFu, 0xF0000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeState state = FilledState(c.first_word);
    Table table;
    std::memcpy(table.data(), state.table, sizeof state.table);
    EXPECT_EQ(zav_response(c.pre_token, state.table), ReferenceResponse(c.pre_token, table));
  }
}

// XOR with zero changes nothing, so whichever words the chain picks, the answer stays the
// pre-token.
TEST(ResponseFunction, OverAnAllZeroTableIsThePreTokenItself) {
  const uint32_t zeros[ZAV_HANDSHAKE_TABLE_SIZE] = {};
  for (uint32_t pre_token : {0u, 1u, 0x12345678u, 0x7FFF7FFFu}) {
    EXPECT_EQ(zav_response(pre_token, zeros), pre_token);
  }
}

TEST(CheckResponse, AcceptsOnlyTheRightResponseAndSpendsThePreTokenEitherWay) {
  // What a wrong host might offer, given the armed pre-token, the one issued before it and the
  // table as the host holds it after init.
  struct Offer {
    uint32_t pre_token;
    uint32_t previous_pre_token;
    const uint32_t* table;
    uint32_t Right() const { return zav_response(pre_token, table); }
  };
  struct Case {
    std::string name;
    std::function<uint32_t(const Offer&)> response;
    uint32_t expected;
  };
  std::vector<Case> cases = {
      {"right response", [](const Offer& o) { return o.Right(); }, ZAV_OK},
      {"the bare pre-token", [](const Offer& o) { return o.pre_token; }, ZAV_ACCESS_DENIED},
      {"zero", [](const Offer&) { return 0u; }, ZAV_ACCESS_DENIED},
      {"the answer to the previous pre-token",
       [](const Offer& o) { return zav_response(o.previous_pre_token, o.table); },
       ZAV_ACCESS_DENIED},
  };
  // Every bit takes part in the comparison.
  for (uint32_t bit = 0; bit < 32; ++bit) {
    // Adds one row for each of the 32 bits, so a comparison that ignored part of the word, such as
    // bit 15 or 31, would be caught.
    cases.push_back({"bit " + std::to_string(bit) + " flipped",
                     [bit](const Offer& o) { return o.Right() ^ (1u << bit); }, ZAV_ACCESS_DENIED});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeState state{};
    Table host_table{};
    ASSERT_EQ(u32InitHandshake(state, host_table.data()), ZAV_OK);
    // Two pre-tokens are issued so that there is a replaced one to answer; only the second is
    // armed when the response is checked.
    uint32_t previous = u32IssuePreToken(state);
    uint32_t pre_token = u32IssuePreToken(state);
    EXPECT_TRUE(state.armed);
    EXPECT_EQ(state.pre_token, pre_token);
    const Offer offer{pre_token, previous, host_table.data()};
    uint32_t response = c.response(offer);
    if (c.expected != ZAV_OK) {
      // The table is drawn from the clock, so a wrong offer could by chance equal the right one,
      // for instance if the looked-up words cancel out. This reports such a run as a bad offer and
      // not as a fault in the check.
      ASSERT_NE(response, offer.Right()) << "the offer is right after all";
    }
    EXPECT_EQ(u32CheckResponse(state, response), c.expected);
    EXPECT_FALSE(state.armed);
    // Spent: not even the right response is accepted any more.
    EXPECT_EQ(u32CheckResponse(state, offer.Right()), ZAV_ACCESS_DENIED);
  }
}

TEST(CheckResponse, WithoutAnArmedPreTokenRefusesAndChangesNothing) {
  HandshakeState state = FilledState(0x0A0B0C0Du);
  // Set by hand while the flag stays clear, so the response offered below has the right value and
  // only the flag can cause the refusal.
  state.pre_token = 0x00420042u;
  HandshakeState before = state;
  EXPECT_EQ(u32CheckResponse(state, zav_response(state.pre_token, state.table)), ZAV_ACCESS_DENIED);
  EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
}

TEST(CheckResponse, SecondPreTokenReplacesTheFirst) {
  // A fixed seed gives the same two pre-tokens on each run, so the check that their responses
  // differ does not depend on chance.
  SeedGenerator(2024u);
  HandshakeState state = FilledState(0x00110022u);
  uint32_t first = u32IssuePreToken(state);
  uint32_t second = u32IssuePreToken(state);
  ASSERT_NE(zav_response(first, state.table), zav_response(second, state.table));

  // Checking spends the pre-token, so each offer gets its own copy of the state; with a shared one
  // the second offer would be refused for the wrong reason.
  HandshakeState answered_second = state;
  EXPECT_EQ(u32CheckResponse(answered_second, zav_response(second, state.table)), ZAV_OK);
  HandshakeState answered_first = state;
  EXPECT_EQ(u32CheckResponse(answered_first, zav_response(first, state.table)), ZAV_ACCESS_DENIED);
}

TEST(CheckResponse, UsesTheTableAsItIsAtCheckTime) {
  HandshakeState state = FilledState(0x00030004u);
  uint32_t pre_token = u32IssuePreToken(state);
  HandshakeState replaced = FilledState(0x00500060u);
  uint32_t old_response = zav_response(pre_token, state.table);
  uint32_t new_response = zav_response(pre_token, replaced.table);
  ASSERT_NE(old_response, new_response);
  // Swaps the table under an armed pre-token, as another init would. The old response then fails
  // and the new one passes, so the expected answer must be worked out at the check and not when
  // the pre-token is issued.
  std::memcpy(state.table, replaced.table, sizeof state.table);

  HandshakeState offered_old = state;
  EXPECT_EQ(u32CheckResponse(offered_old, old_response), ZAV_ACCESS_DENIED);
  EXPECT_EQ(u32CheckResponse(state, new_response), ZAV_OK);
}

TEST(CheckResponse, ZeroTableExpectsThePreTokenItself) {
  HandshakeState state{};
  uint32_t pre_token = u32IssuePreToken(state);
  HandshakeState offered_other = state;
  EXPECT_EQ(u32CheckResponse(offered_other, pre_token ^ 1u), ZAV_ACCESS_DENIED);
  EXPECT_EQ(u32CheckResponse(state, pre_token), ZAV_OK);
}

TEST(InitHandshake, FillsLibraryAndHostTablesWithTheFirstWordsOfTheClockSeed) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    HandshakeState state{};
    Table host{};
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(u32InitHandshake(state, host.data()), ZAV_OK);
    if (std::time(nullptr) != before) continue;  // the second ticked over: seed unknown

    EXPECT_EQ(std::memcmp(state.table, host.data(), sizeof state.table), 0);
    // Init seeds from the clock's seconds cut to 32 bits. Seeding this thread again with the same
    // value replays the sequence, whose first words must be the table in order, with no draws
    // before or between them.
    SeedGenerator(static_cast<uint32_t>(static_cast<uint64_t>(before)));
    std::vector<uint32_t> words = DrawWords(ZAV_HANDSHAKE_TABLE_SIZE);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), host.begin()));
    return;
  }
  FAIL() << "the clock ticked over on every attempt";
}

TEST(InitHandshake, LeavesThePreTokenAndItsFlagAlone) {
  HandshakeState state = FilledState(0x00070008u);
  uint32_t pre_token = u32IssuePreToken(state);
  Table host{};
  // Replaces the table while a pre-token is waiting. The pre-token stays valid, but from here on
  // it has to be answered over the table in host.
  ASSERT_EQ(u32InitHandshake(state, host.data()), ZAV_OK);
  EXPECT_TRUE(state.armed);
  EXPECT_EQ(state.pre_token, pre_token);
  EXPECT_EQ(u32CheckResponse(state, zav_response(pre_token, host.data())), ZAV_OK);
}

TEST(InitHandshake, WithinOneSecondHandsOutTheSameTableEvenAfterDraws) {
  HandshakeState state{};
  Table first{};
  Table second{};
  // Pre-tokens between the two calls move the generator on; the reseed brings it back.
  ASSERT_TRUE(InitTwiceWithinOneSecond(state, first, second, 3));
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::memcmp(state.table, second.data(), sizeof state.table), 0);
}

TEST(InitHandshake, NullTableIsBadArgumentAndChangesNothing) {
  HandshakeState state = FilledState(0x00090001u);
  u32IssuePreToken(state);
  HandshakeState before = state;
  // Notes the first word after seed 777, then seeds again to go back to just before it. If the
  // refused init seeded or drew anything, the next DrawWord would give some other word.
  SeedGenerator(777u);
  uint32_t expected_next = DrawWord();
  SeedGenerator(777u);

  EXPECT_EQ(u32InitHandshake(state, nullptr), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
  EXPECT_EQ(DrawWord(), expected_next) << "the generator was reseeded";
}

TEST(Generator, WordIsFirstDrawHighAndSecondDrawLow) {
  for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    SeedGenerator(seed);
    // Drawn in two separate statements because the order of two calls within one expression is not
    // fixed. Draws of 0x1234 and then 0x0567 make the word 0x12340567.
    uint32_t high = Draw15();
    uint32_t low = Draw15();
    SeedGenerator(seed);
    EXPECT_EQ(DrawWord(), high << 16 | low);
  }
}

TEST(Generator, DrawsFifteenBitsSoBits15And31AreAlwaysClear) {
  uint32_t seen = 0;
  for (uint32_t seed : {0u, 1u, 0x5EEDu, 0x80000000u, 0xFFFFFFFFu}) {
    SeedGenerator(seed);
    for (int i = 0; i < 20000; ++i) {
      uint32_t draw = Draw15();
      ASSERT_LE(draw, 0x7FFFu);
      uint32_t word = DrawWord();
      ASSERT_EQ(word & ~kDrawnBits, 0u) << "seed " << seed << " word " << i;
      // Collects each bit that occurs in some word, so the test can show that the 30 allowed bits
      // are all reached as well as that the other two stay clear.
      seen |= word;
    }
  }
  // Every other bit does occur, so the words are not just masked down to nothing.
  EXPECT_EQ(seen, kDrawnBits);
}

TEST(Generator, TableWordsAndPreTokensHaveBits15And31Clear) {
  HandshakeState state{};
  Table host{};
  ASSERT_EQ(u32InitHandshake(state, host.data()), ZAV_OK);
  uint32_t seen = 0;
  for (uint32_t word : host) {
    EXPECT_EQ(word & ~kDrawnBits, 0u);
    seen |= word;
  }
  // The table alone may be too few words to show all 30 bits; the pre-tokens come from the same
  // generator and add a thousand more.
  for (int i = 0; i < 1000; ++i) {
    uint32_t pre_token = u32IssuePreToken(state);
    ASSERT_EQ(pre_token & ~kDrawnBits, 0u);
    seen |= pre_token;
  }
  EXPECT_EQ(seen, kDrawnBits);
}

TEST(Generator, FreshThreadsDrawTheDefaultSequenceWhateverOtherThreadsSeeded) {
  constexpr std::size_t kCount = 64;
  auto fresh_draws = [] {
    std::vector<uint32_t> words;
    // A new thread starts with a generator of its own in its default state. Joining before the
    // return makes the words complete and free to read here.
    std::thread([&] { words = DrawWords(kCount); }).join();
    return words;
  };
  std::vector<uint32_t> first = fresh_draws();
  // Seeding this thread must not reach the others.
  HandshakeState state{};
  Table host{};
  ASSERT_EQ(u32InitHandshake(state, host.data()), ZAV_OK);
  std::vector<uint32_t> second = fresh_draws();
  EXPECT_EQ(first, second);

  std::vector<uint32_t> seeded_by_init;
  std::thread([&] {
    HandshakeState own{};
    Table own_host{};
    // Stays empty when init fails, which the size check after the join reports. The words kept are
    // those that follow the table in the seeded sequence.
    if (u32InitHandshake(own, own_host.data()) == ZAV_OK) seeded_by_init = DrawWords(kCount);
  }).join();
  ASSERT_EQ(seeded_by_init.size(), kCount);
  EXPECT_NE(seeded_by_init, first);
  EXPECT_NE(DrawWords(kCount), first) << "this thread, seeded from the clock";
}

TEST(Generator, FreshThreadsIssueTheSamePreTokens) {
  auto fresh_pre_tokens = [] {
    std::vector<uint32_t> tokens;
    std::thread([&] {
      HandshakeState state{};
      for (int i = 0; i < 16; ++i) tokens.push_back(u32IssuePreToken(state));
    }).join();
    return tokens;
  };
  std::vector<uint32_t> first = fresh_pre_tokens();
  // The first thread has ended before the second starts, so equal tokens mean that the sequence
  // begins anew in each thread and does not carry on from the last one.
  EXPECT_EQ(first, fresh_pre_tokens());
  // Not a constant: successive pre-tokens differ.
  EXPECT_NE(first.front(), first.back());
}

}  // namespace
}  // namespace zav
