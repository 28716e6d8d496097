// Decodes arbitrary bytes as a container. A failure must be the one the header and body call
// for; a success must give the decrypted body, and encoding that content again must give back
// the container's header and blocks, the last block too when its fill decrypted to zeros.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/encode_decode.h"
#include "container/codec.h"
#include "container/content_memory.h"
#include "support/check.h"
#include "support/container_model.h"
#include "support/files.h"
#include "support/test_key.h"
#include "test_entry_points.h"
#include "zav.h"

namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kBlock = 8;

bool SameBytes(const uint8_t* a, const uint8_t* b, std::size_t size) {
  return size == 0 || std::memcmp(a, b, size) == 0;
}

// The container written for content must repeat input's header and stored blocks.
void CheckReencoding(zav::CipherState& cipher, const uint8_t* input,
                     const std::vector<uint8_t>& reencoded, std::size_t length) {
  std::size_t blocks = (length + kBlock - 1) / kBlock;
  ZAV_FUZZ_CHECK(reencoded.size() == kHeader + blocks * kBlock, "re-encoded size");
  std::size_t full = length / kBlock * kBlock;
  ZAV_FUZZ_CHECK(SameBytes(reencoded.data(), input, kHeader + full),
                 "re-encoded header or full blocks differ from the container");
  if (full == length) return;
  // The decoder drops the last block's fill; the encoder writes zeros there. ECB maps equal
  // plain blocks to equal stored blocks, so the two agree exactly when the fill was zeros.
  uint8_t plain[kBlock];
  zav::fuzz::DecryptStoredBlock(*cipher.context, input + kHeader + full, plain);
  bool zero_fill = true;
  for (std::size_t i = length - full; i < kBlock; ++i) zero_fill = zero_fill && plain[i] == 0;
  bool same_last = SameBytes(reencoded.data() + kHeader + full, input + kHeader + full, kBlock);
  ZAV_FUZZ_CHECK(same_last == zero_fill, "re-encoded last block disagrees with its fill");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static zav::fuzz::MemoryFile input;
  static zav::fuzz::ScratchDirectory scratch;
  static const std::string reencoded_path = scratch.File("reencoded.zav");
  static const std::string plain_path = scratch.File("plain");
  zav::CipherState& cipher = zav::fuzz::TestCipher();

  input.Replace(data, size);
  zav::fuzz::ExpectedLoad expected = zav::fuzz::ExpectDecode(*cipher.context, data, size);

  // Outs that the decoder must overwrite whatever the outcome.
  static uint8_t sentinel;
  uint8_t* content = &sentinel;
  uint32_t length = 12345;
  uint32_t result = zav::u32DecodeFromFile(*cipher.context, input.path(), &content, &length);
  ZAV_FUZZ_CHECK_CODE(result, expected.code, "u32DecodeFromFile");
  if (result != ZAV_OK) {
    ZAV_FUZZ_CHECK(content == nullptr && length == 0, "a failed decode handed out a buffer");
    return 0;
  }
  ZAV_FUZZ_CHECK(content != nullptr, "a decode handed out no buffer");
  ZAV_FUZZ_CHECK(
      length == expected.content.size() && SameBytes(content, expected.content.data(), length),
      "decoded content differs from the decrypted body");

  ZAV_FUZZ_CHECK_CODE(
      zav::u32EncodeToFile(*cipher.context, content, length, reencoded_path.c_str()), ZAV_OK,
      "u32EncodeToFile");
  CheckReencoding(cipher, data, zav::fuzz::ReadAll(reencoded_path), length);

  // The whole-file conversion writes the same content.
  ZAV_FUZZ_CHECK_CODE(zav::u32DecodeFile(cipher, input.path(), plain_path.c_str()), ZAV_OK,
                      "u32DecodeFile");
  std::vector<uint8_t> written = zav::fuzz::ReadAll(plain_path);
  ZAV_FUZZ_CHECK(written.size() == length && SameBytes(written.data(), content, length),
                 "u32DecodeFile wrote other content");
  zav::ReleaseContent(content, length);
  return 0;
}
