// Table, pre-token and response check; the generator is the C standard's example rand().
#include "api/handshake.h"

#include <ctime>

#include "api/platform.h"
#include "zav_host.h"

namespace zav {
void SeedGenerator(uint32_t seed) { StoreGeneratorState(seed); }

// Each thread draws from its own sequence, from the default seed until it seeds its own.
uint32_t Draw15() {
  uint32_t state = LoadGeneratorState() * 1103515245u + 12345u;
  StoreGeneratorState(state);
  return (state >> 16) & 0x7FFFu;
}

uint32_t DrawWord() {
  uint32_t high = Draw15();
  return high << 16 | Draw15();
}

uint32_t u32InitHandshake(HandshakeState& state, uint32_t* host_table) {
  if (host_table == nullptr) return ZAV_BAD_ARGUMENT;
  // Whole seconds, low 32 bits: two calls within one second hand out the same table.
  SeedGenerator(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))));
  for (uint32_t i = 0; i < ZAV_HANDSHAKE_TABLE_SIZE; ++i) {
    state.table[i] = DrawWord();
    host_table[i] = state.table[i];
  }
  return ZAV_OK;
}

uint32_t u32IssuePreToken(HandshakeState& state) {
  state.pre_token = DrawWord();
  state.armed = true;
  return state.pre_token;
}

uint32_t u32CheckResponse(HandshakeState& state, uint32_t response) {
  if (!state.armed) return ZAV_ACCESS_DENIED;
  state.armed = false;
  // The host computes its response with this same function from zav_host.h.
  return response == zav_response(state.pre_token, state.table) ? ZAV_OK : ZAV_ACCESS_DENIED;
}

}  // namespace zav
