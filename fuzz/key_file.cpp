// Loads arbitrary bytes as the key file, then keys a cipher from them. Only a regular file of
// exactly 112 bytes is key material; any other file leaves the caller's block wiped. Keying
// from memory and from the key file named by ZAV_KEY_FILE must give the same cipher.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cipher/blowfish.h"
#include "cipher/content_key.h"
#include "support/check.h"
#include "support/files.h"
#include "zav.h"

namespace {

bool SameContext(const zav::BlowfishContext& a, const zav::BlowfishContext& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Keys a cipher from material and checks that its blocks round-trip.
void KeyAndRoundTrip(const uint8_t* material, zav::CipherState& cipher) {
  ZAV_FUZZ_CHECK_CODE(zav::u32InitCipherFromMaterial(cipher, material), ZAV_OK,
                      "u32InitCipherFromMaterial");
  ZAV_FUZZ_CHECK(cipher.ready, "a keyed cipher is not ready");
  uint32_t left = 0, right = 0;
  std::memcpy(&left, material, 4);
  std::memcpy(&right, material + 60, 4);
  uint32_t plain_left = left, plain_right = right;
  zav::EncryptBlock(*cipher.context, left, right);
  zav::DecryptBlock(*cipher.context, left, right);
  ZAV_FUZZ_CHECK(left == plain_left && right == plain_right, "a block does not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static zav::fuzz::MemoryFile key_file;
  static const bool named = setenv("ZAV_KEY_FILE", key_file.path(), 1) == 0;
  ZAV_FUZZ_CHECK(named, "setenv ZAV_KEY_FILE");
  key_file.Replace(data, size);

  // A block of exactly the material's size, so that a read past it is caught.
  auto* material = static_cast<uint8_t*>(std::malloc(zav::kKeyMaterialBytes));
  ZAV_FUZZ_CHECK(material != nullptr, "malloc of the key material");
  std::memset(material, 0xA5, zav::kKeyMaterialBytes);
  uint32_t result = zav::u32ReadKeyMaterial(key_file.path(), material);
  bool exact = size == zav::kKeyMaterialBytes;
  ZAV_FUZZ_CHECK_CODE(result, exact ? ZAV_OK : ZAV_KEY_UNAVAILABLE, "u32ReadKeyMaterial");

  zav::CipherState from_file{};
  uint32_t init = zav::u32InitCipher(from_file);
  ZAV_FUZZ_CHECK_CODE(init, exact ? ZAV_OK : ZAV_KEY_UNAVAILABLE, "u32InitCipher");
  if (!exact) {
    for (std::size_t i = 0; i < zav::kKeyMaterialBytes; ++i) {
      ZAV_FUZZ_CHECK(material[i] == 0, "a refused key file left bytes in the block");
    }
    ZAV_FUZZ_CHECK(!from_file.ready, "a refused key file made the cipher ready");
    // Any 112 bytes are key material once in memory: take the input's, zero-padded.
    std::memset(material, 0, zav::kKeyMaterialBytes);
    if (size != 0)
      std::memcpy(material, data, size < zav::kKeyMaterialBytes ? size : zav::kKeyMaterialBytes);
  } else {
    ZAV_FUZZ_CHECK(std::memcmp(material, data, size) == 0, "the key material read differs");
  }

  zav::CipherState from_memory{};
  KeyAndRoundTrip(material, from_memory);
  if (exact) {
    ZAV_FUZZ_CHECK(SameContext(*from_memory.context, *from_file.context),
                   "the key file and the same bytes in memory key different ciphers");
  }
  // Keying once: other material leaves a ready cipher as it was.
  zav::BlowfishContext before = *from_memory.context;
  material[0] ^= 0xFF;
  ZAV_FUZZ_CHECK_CODE(zav::u32InitCipherFromMaterial(from_memory, material), ZAV_OK,
                      "u32InitCipherFromMaterial again");
  ZAV_FUZZ_CHECK(SameContext(before, *from_memory.context), "a ready cipher was keyed again");
  std::free(material);
  zav::ReleaseCipher(from_file);
  zav::ReleaseCipher(from_memory);
  return 0;
}
