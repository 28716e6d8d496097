// Container body blocks through a bulk context, in the byte orders of block_codec.h.
#include "container/block_codec.h"

namespace zav {

void EncryptBody(const BulkCipher& cipher, const uint8_t* plain, uint8_t* stored,
                 std::size_t blocks) {
  cipher.Encrypt(plain, kPlainHalfOrder, stored, kStoredHalfOrder, blocks);
}

void DecryptBody(const BulkCipher& cipher, const uint8_t* stored, uint8_t* plain,
                 std::size_t blocks) {
  cipher.Decrypt(stored, kStoredHalfOrder, plain, kPlainHalfOrder, blocks);
}

}  // namespace zav
