// Whole-file buffers. They hold plaintext (a plain file's content or a container's decrypted
// body), so they are secret memory: kept out of core dumps, locked where the limit allows, wiped
// when released.
#pragma once

#include <cstdint>

#include "common/secret_memory.h"

namespace zav {

// A buffer of size bytes (a valid block even for 0), or null. Released only with ReleaseContent.
inline uint8_t* AllocateContent(uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return AllocateSecret(static_cast<std::size_t>(size));
}

// Wipes and releases a buffer of size bytes from AllocateContent; null is ignored.
inline void ReleaseContent(uint8_t* buffer, uint64_t size) {
  ReleaseSecret(buffer, static_cast<std::size_t>(size));
}

// The same for a buffer of which only the first written bytes were filled.
inline void ReleaseContent(uint8_t* buffer, uint64_t size, uint64_t written) {
  ReleaseSecret(buffer, static_cast<std::size_t>(size), static_cast<std::size_t>(written));
}

}  // namespace zav
