// What loading a file's bytes should give, worked out from the container layout directly: the
// header checks in the order the loader makes them, and the body decrypted block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/blowfish.h"

namespace zav::fuzz {

struct ExpectedLoad {
  uint32_t code;                 // what opening the file returns
  bool is_container;             // the first seven bytes are the magic
  std::vector<uint8_t> content;  // the plain content when code is ZAV_OK
};

// Opening: a plain file is its bytes; a container is checked and decrypted with ctx.
ExpectedLoad ExpectOpen(const BlowfishContext& ctx, const uint8_t* bytes, std::size_t size);

// Decoding: as opening, except that a plain file is ZAV_NOT_ENCODED.
ExpectedLoad ExpectDecode(const BlowfishContext& ctx, const uint8_t* bytes, std::size_t size);

// The plain bytes of the stored block at stored[0, 8).
void DecryptStoredBlock(const BlowfishContext& ctx, const uint8_t stored[8], uint8_t plain[8]);

}  // namespace zav::fuzz
