// The numbers of zav's two file formats, the container and the key file, as constants only, so
// that the library, the tool (which links no library code), the fuzz model and the tests read
// them from one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// The container: a 12-byte header (the magic "ZAV*" NUL "NX", the mode byte, the plain length as
// four bytes least significant first), then the body in 8-byte cipher blocks.
inline constexpr uint8_t kMagic[7] = {0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x58};
inline constexpr uint8_t kContainerMode = 1;
inline constexpr uint32_t kHeaderBytes = 12;
inline constexpr uint32_t kBlockBytes = 8;

static_assert(sizeof kMagic + 1 + 4 == kHeaderBytes);

// Body size for a plain length: whole blocks, the last one zero-filled.
constexpr uint64_t BodyBytes(uint64_t plain_length) {
  return (plain_length + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

// The key file: the 56-byte key-encryption key, then the 56-byte wrapped content key.
inline constexpr std::size_t kKeyBytes = 56;
inline constexpr std::size_t kKeyMaterialBytes = 2 * kKeyBytes;

}  // namespace zav
