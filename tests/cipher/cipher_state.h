// Cipher contexts and states of a test's own, so a test needs no process-wide state.
#pragma once

#include <cstring>
#include <memory>
#include <stdexcept>

#include "cipher/blowfish.h"
#include "cipher/content_key.h"
#include "support/files.h"

namespace zav::test {

// Not ready and all zero, as the library's own state is at load.
inline std::unique_ptr<CipherState> FreshState() {
  auto state = std::make_unique<CipherState>();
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
