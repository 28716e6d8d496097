// The caller handshake: the table shared with the host, one-shot pre-tokens, the response check.
#pragma once

#include <cstdint>

#include "zav.h"

namespace zav {

struct HandshakeState {
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  uint32_t pre_token;
  bool armed;  // a pre-token waits for its response
};

// Seeds this thread's generator from the clock and fills both tables. ZAV_BAD_ARGUMENT for null.
uint32_t u32InitHandshake(HandshakeState& state, uint32_t* host_table);

// Draws a new pre-token, replacing any unanswered one, and arms it.
uint32_t u32IssuePreToken(HandshakeState& state);

// Spends the armed pre-token, whatever the outcome: ZAV_OK for the right response, else
// ZAV_ACCESS_DENIED (also when nothing is armed).
uint32_t u32CheckResponse(HandshakeState& state, uint32_t response);

// The generator behind table words and pre-tokens: state per thread, 15-bit draws.
void SeedGenerator(uint32_t seed);
uint32_t Draw15();
// Two draws: the first shifted left by 16, OR the second; bits 15 and 31 are always clear.
uint32_t DrawWord();

}  // namespace zav
