// Cipher contexts and states of a test's own, so a test needs no process-wide state.
#pragma once

#include <cstring>
#include <memory>
#include <stdexcept>

#include "cipher/blowfish.h"
#include "cipher/content_key.h"
#include "support/files.h"

namespace zav::test {

// A state of the test's own releases its schedule when it goes.
struct ReleaseState {
  void operator()(CipherState* state) const {
    ReleaseCipher(*state);
    delete state;
  }
};
using OwnedState = std::unique_ptr<CipherState, ReleaseState>;

// Not ready and all zero, as the library's own state is at load.
inline OwnedState FreshState() {
  OwnedState state(new CipherState);
  std::memset(state.get(), 0, sizeof *state);
  return state;
}

inline BlowfishContext Scheduled(const Bytes& key) {
  if (key.size() != kKeyBytes) throw std::invalid_argument("a key is 56 bytes");
  BlowfishContext context;
  KeySchedule(context, key.data());
  return context;
}

inline bool SameContext(const BlowfishContext& a, const BlowfishContext& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace zav::test
