// The content key: unwrapped from the key material once per process, kept only as cipher state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"
#include "cipher/key_file.h"

namespace zav {

struct CipherState {
  BlowfishContext context;
  bool ready;  // context holds the content key; never cleared once set
};

// Keys state.context with the content key unless it is ready already. ZAV_OK, ZAV_OUT_OF_MEMORY or
// ZAV_KEY_UNAVAILABLE; on failure ready stays clear and the next call starts over.
uint32_t u32InitCipher(CipherState& state);

// Keys the context from key material held in memory (no file involved).
uint32_t u32InitCipherFromMaterial(CipherState& state, const uint8_t material[kKeyMaterialBytes]);

}  // namespace zav
