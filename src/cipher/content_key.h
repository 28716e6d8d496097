// The content key: unwrapped from the key material once per process, kept only as cipher state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"
#include "cipher/key_file.h"

namespace zav {

// The key schedule lives in secret memory of its own (common/secret_memory.h), allocated on the
// first keying rather than at load; the process-wide state keeps it for the life of the process.
// ready and keying are read and written only atomically (std::atomic_ref), so that the state stays
// a plain, constant-initialised record.
struct CipherState {
  BlowfishContext* context;  // null until the first keying
  bool ready;                // context holds the content key; never cleared once set
  bool keying;               // a thread is keying the context now
};

// Keys state.context with the content key unless it is ready already. ZAV_OK, ZAV_OUT_OF_MEMORY or
// ZAV_KEY_UNAVAILABLE; on failure ready stays clear and the next call starts over. Keying happens
// once: a thread that arrives while another is keying waits for it, then finds the state ready,
// or, where that keying failed, tries again itself. Once it returns ZAV_OK, *state.context is the
// keyed context and stays unchanged.
uint32_t u32InitCipher(CipherState& state);

// Keys the context from key material held in memory (no file involved).
uint32_t u32InitCipherFromMaterial(CipherState& state, const uint8_t material[kKeyMaterialBytes]);

// Wipes and releases the schedule of a state that does not live as long as the process, and
// leaves it as it was before its first keying.
void ReleaseCipher(CipherState& state);

}  // namespace zav
