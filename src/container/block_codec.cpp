// The byte orders of a container block live here and nowhere else: the plain side of each half is
// big-endian, as Blowfish is usually specified, and the stored side is its byte reversal.
#include "container/block_codec.h"

namespace zav {
namespace {

constexpr HalfOrder kPlainOrder = HalfOrder::kMostSignificantFirst;
constexpr HalfOrder kStoredOrder = HalfOrder::kLeastSignificantFirst;

}  // namespace

void EncryptBody(const BulkCipher& cipher, const uint8_t* plain, uint8_t* stored,
                 std::size_t blocks) {
  cipher.Encrypt(plain, kPlainOrder, stored, kStoredOrder, blocks);
}

void DecryptBody(const BulkCipher& cipher, const uint8_t* stored, uint8_t* plain,
                 std::size_t blocks) {
  cipher.Decrypt(stored, kStoredOrder, plain, kPlainOrder, blocks);
}

}  // namespace zav
