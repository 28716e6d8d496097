/*
 * Computes the key bytes by formula and keys a single static cipher on first use, which all
 * callers then share.
 */
#include "support/test_key.h"

#include "support/check.h"
#include "zav.h"

namespace zav::fuzz {

void FillTestKeyMaterial(uint8_t material[kKeyMaterialBytes]) {
  // tests/data/test.key holds 3, 10, 17, ... : 3 + 7i, modulo 128.
  for (std::size_t i = 0; i < kKeyMaterialBytes; ++i) {
    // The values wrap at 128: i = 17 gives 122, i = 18 gives 129 % 128 = 1.
    material[i] = static_cast<uint8_t>((3 + 7 * i) % 128);
  }
}

CipherState& TestCipher() {
  static CipherState cipher{};
  if (!cipher.ready) {
    uint8_t material[kKeyMaterialBytes];
    FillTestKeyMaterial(material);
    ZAV_FUZZ_CHECK_CODE(u32InitCipherFromMaterial(cipher, material), ZAV_OK,
                        "u32InitCipherFromMaterial(test key)");
  }
  return cipher;
}

}  // namespace zav::fuzz
