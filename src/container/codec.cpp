// The encoder stages blocks through a fixed buffer.
#include "container/codec.h"

#include <cstdlib>
#include <cstring>

#include "common/platform.h"
#include "container/block_codec.h"
#include "formats/container_header.h"
#include "zav.h"

namespace zav {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;
static_assert(kChunkBytes % kBlockBytes == 0);

}  // namespace

// Stages the header, then the body, and commits only once every write has succeeded. The arguments
// are checked and the buffer is allocated before the file is opened, so a refusal there leaves
// path untouched. Null data is refused even when length is 0.
uint32_t u32EncodeToFile(const BlowfishContext& key, const uint8_t* data, uint32_t length,
                         const char* path, unsigned new_file_mode) {
  if (path == nullptr || path[0] == '\0' || data == nullptr) return ZAV_BAD_ARGUMENT;
  if (length > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  uint64_t total = kHeaderBytes + BodyBytes(length);
  // A container smaller than 1 MiB gets a buffer of exactly its own size and goes out in one
  // write.
  std::size_t staging_size = total < kChunkBytes ? static_cast<std::size_t>(total) : kChunkBytes;
  auto* staging = static_cast<uint8_t*>(std::malloc(staging_size));
  if (staging == nullptr) return ZAV_OUT_OF_MEMORY;
  OutputFile out;
  uint32_t result = out.Open(path, new_file_mode);
  if (result == ZAV_OK) {
    WriteHeader(length, staging);
    std::size_t filled = kHeaderBytes;
    std::size_t full_blocks = length / kBlockBytes;
    const BulkCipher bulk(key, full_blocks);
    std::size_t done = 0;
    while (result == ZAV_OK && done < full_blocks) {
      std::size_t room = (staging_size - filled) / kBlockBytes;
      std::size_t count = full_blocks - done < room ? full_blocks - done : room;
      EncryptBody(bulk, data + done * kBlockBytes, staging + filled, count);
      filled += count * kBlockBytes;
      done += count;
      // Flushing as soon as no whole block fits guarantees room for at least one block on the next
      // pass, and for the tail block after the loop.
      if (staging_size - filled < kBlockBytes) {
        result = out.Write(staging, filled);
        filled = 0;
      }
    }
    // With length 20, two full blocks are done and the last one carries 4 plain bytes and 4 zeros.
    std::size_t tail = length % kBlockBytes;
    if (result == ZAV_OK && tail != 0) {
      // The last block is zero-filled beyond the plain length.
      uint8_t last[kBlockBytes] = {};
      std::memcpy(last, data + full_blocks * kBlockBytes, tail);
      EncryptBody(bulk, last, staging + filled, 1);
      SecureWipe(last, sizeof last);
      filled += kBlockBytes;
    }
    // For an empty input this writes the header alone.
    if (result == ZAV_OK && filled != 0) result = out.Write(staging, filled);
    if (result == ZAV_OK) result = out.Commit();
  }
  SecureWipe(staging, staging_size);
  std::free(staging);
  return result;
}

}  // namespace zav
