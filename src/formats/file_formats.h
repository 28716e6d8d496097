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

// A protected key file (Windows: `zav keygen --protect`): the magic "ZAV*KEY", a version byte
// (1), then the blob that CryptProtectData made of the 112 bytes of key material with the
// entropy below, for the user or for the machine. Any other content of any size other than
// kKeyMaterialBytes is not key material.
inline constexpr uint8_t kProtectedKeyMagic[7] = {0x5A, 0x41, 0x56, 0x2A, 0x4B, 0x45, 0x59};
inline constexpr uint8_t kProtectedKeyVersion = 1;
inline constexpr std::size_t kProtectedKeyHeaderBytes = sizeof kProtectedKeyMagic + 1;
// The largest protected key file read: a blob of 112 bytes is about 300 bytes for either scope.
inline constexpr std::size_t kProtectedKeyMostBytes = 4096;
// zav's own entropy, so that another program's protected data is not taken for a key and a
// key's blob is of no use to another program's unprotect call. The bytes of the text, no NUL.
inline constexpr char kProtectedKeyEntropy[] = "zav key material, protected, version 1";

static_assert(kProtectedKeyHeaderBytes != kKeyMaterialBytes);

}  // namespace zav
