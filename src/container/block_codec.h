// Container body blocks: plain bytes to stored cipher bytes and back, in bulk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish_bulk.h"

namespace zav {

// Encrypts `blocks` 8-byte plain blocks into stored blocks. The plain side of a block is read
// most significant byte first; the stored halves are written least significant byte first.
void EncryptBody(const BulkCipher& cipher, const uint8_t* plain, uint8_t* stored,
                 std::size_t blocks);

// The inverse of EncryptBody; stored and plain may be the same buffer.
void DecryptBody(const BulkCipher& cipher, const uint8_t* stored, uint8_t* plain,
                 std::size_t blocks);

}  // namespace zav
