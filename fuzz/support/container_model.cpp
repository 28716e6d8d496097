#include "support/container_model.h"

#include <cstring>

#include "formats/file_formats.h"
#include "zav.h"

namespace zav::fuzz {
namespace {

// The model reads the layout from the formats' header, never from the code it checks.
constexpr std::size_t kHeader = kHeaderBytes;
constexpr std::size_t kBlock = kBlockBytes;

}  // namespace

void DecryptStoredBlock(const BlowfishContext& ctx, const uint8_t stored[8], uint8_t plain[8]) {
  // Stored halves are least significant byte first; plain halves come out most significant first.
  uint32_t left = 0, right = 0;
  for (int i = 3; i >= 0; --i) {
    left = left << 8 | stored[i];
    right = right << 8 | stored[4 + i];
  }
  DecryptBlock(ctx, left, right);
  for (int i = 0; i < 4; ++i) {
    plain[i] = static_cast<uint8_t>(left >> (24 - 8 * i));
    plain[4 + i] = static_cast<uint8_t>(right >> (24 - 8 * i));
  }
}

ExpectedLoad ExpectOpen(const BlowfishContext& ctx, const uint8_t* bytes, std::size_t size) {
  ExpectedLoad expected{ZAV_OK, false, {}};
  expected.is_container = size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
  if (!expected.is_container) {
    expected.content.assign(bytes, bytes + size);
    return expected;
  }
  // The mode is judged only once the whole header is there.
  if (size < kHeader) {
    expected.code = ZAV_TRUNCATED;
    return expected;
  }
  if (bytes[7] != 1) {
    expected.code = ZAV_BAD_MODE;
    return expected;
  }
  uint64_t length = static_cast<uint64_t>(bytes[8]) | static_cast<uint64_t>(bytes[9]) << 8 |
                    static_cast<uint64_t>(bytes[10]) << 16 | static_cast<uint64_t>(bytes[11]) << 24;
  if (length > ZAV_MAX_FILE_BYTES) {
    expected.code = ZAV_TOO_LARGE;
    return expected;
  }
  uint64_t blocks = (length + kBlock - 1) / kBlock;
  if (size - kHeader < blocks * kBlock) {
    expected.code = ZAV_TRUNCATED;
    return expected;
  }
  expected.content.resize(static_cast<std::size_t>(blocks * kBlock));
  for (std::size_t i = 0; i < blocks; ++i) {
    DecryptStoredBlock(ctx, bytes + kHeader + kBlock * i, expected.content.data() + kBlock * i);
  }
  expected.content.resize(static_cast<std::size_t>(length));  // the zero fill is dropped
  return expected;
}

ExpectedLoad ExpectDecode(const BlowfishContext& ctx, const uint8_t* bytes, std::size_t size) {
  ExpectedLoad expected = ExpectOpen(ctx, bytes, size);
  if (!expected.is_container) {
    expected.code = ZAV_NOT_ENCODED;
    expected.content.clear();
  }
  return expected;
}

}  // namespace zav::fuzz
