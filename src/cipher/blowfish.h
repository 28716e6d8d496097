// Blowfish on 64-bit blocks held as two 32-bit halves, 16 rounds, 56-byte keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/file_formats.h"

namespace zav {

// kKeyBytes, the key's length: formats/file_formats.h.

struct BlowfishContext {
  uint32_t p[18];
  uint32_t s[4][256];
};

// Rebuilds the whole context from a 56-byte key (521 block encryptions).
void KeySchedule(BlowfishContext& ctx, const uint8_t key[kKeyBytes]);

void EncryptBlock(const BlowfishContext& ctx, uint32_t& left, uint32_t& right);
void DecryptBlock(const BlowfishContext& ctx, uint32_t& left, uint32_t& right);

// The published constants the schedule starts from, for tests.
const uint32_t* InitialP();
const uint32_t* InitialS(int box);

}  // namespace zav
