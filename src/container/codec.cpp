// The encoder stages blocks through a fixed buffer; the decoder decrypts in place, in chunks that
// stay in cache between the read and the decryption.
#include "container/codec.h"

#include <cstdlib>
#include <cstring>

#include "common/platform.h"
#include "container/block_codec.h"
#include "container/content_memory.h"
#include "container/file_io.h"
#include "container/format.h"
#include "zav.h"

namespace zav {
namespace {

constexpr std::size_t kChunkBytes = 1 << 20;
static_assert(kChunkBytes % kBlockBytes == 0);

}  // namespace

uint32_t u32EncodeToFile(const BlowfishContext& key, const uint8_t* data, uint32_t length,
                         const char* path, unsigned new_file_mode) {
  if (path == nullptr || path[0] == '\0' || data == nullptr) return ZAV_BAD_ARGUMENT;
  if (length > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  uint64_t total = kHeaderBytes + BodyBytes(length);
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
      if (staging_size - filled < kBlockBytes) {
        result = out.Write(staging, filled);
        filled = 0;
      }
    }
    std::size_t tail = length % kBlockBytes;
    if (result == ZAV_OK && tail != 0) {
      // The last block is zero-filled beyond the plain length.
      uint8_t last[kBlockBytes] = {};
      std::memcpy(last, data + full_blocks * kBlockBytes, tail);
      EncryptBody(bulk, last, staging + filled, 1);
      SecureWipe(last, sizeof last);
      filled += kBlockBytes;
    }
    if (result == ZAV_OK && filled != 0) result = out.Write(staging, filled);
    if (result == ZAV_OK) result = out.Commit();
  }
  SecureWipe(staging, staging_size);
  std::free(staging);
  return result;
}

uint32_t u32DecodeOpenFile(const BlowfishContext& key, InputFile& file, const ProbeResult& probe,
                           uint8_t** data, uint32_t* length, unsigned* permissions) {
  *data = nullptr;
  *length = 0;
  if (!probe.is_container) return ZAV_NOT_ENCODED;
  if (probe.mode != kContainerMode) return ZAV_BAD_MODE;
  uint32_t plain_length = probe.plain_length;
  if (plain_length > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  if (!file.Seek(kBodyOffset)) return ZAV_READ_FAILED;
  uint8_t* buffer = AllocateContent(plain_length);
  if (buffer == nullptr) return ZAV_OUT_OF_MEMORY;
  std::size_t full_bytes = plain_length / kBlockBytes * kBlockBytes;
  const BulkCipher bulk(key, full_bytes / kBlockBytes);
  bool complete = true;
  // How far the buffer was filled: a body that ends early wipes only that much on release.
  std::size_t filled = 0;
  for (std::size_t done = 0; complete && done < full_bytes; done += kChunkBytes) {
    std::size_t size = full_bytes - done < kChunkBytes ? full_bytes - done : kChunkBytes;
    complete = file.ReadExactly(buffer + done, size);
    filled = done + size;
    if (complete) DecryptBody(bulk, buffer + done, buffer + done, size / kBlockBytes);
  }
  std::size_t tail = plain_length % kBlockBytes;
  if (complete && tail != 0) {
    // Only the plain length is kept; the zero fill of the last block is dropped.
    uint8_t last[kBlockBytes];
    complete = file.ReadExactly(last, kBlockBytes);
    if (complete) {
      DecryptBody(bulk, last, last, 1);
      std::memcpy(buffer + full_bytes, last, tail);
      filled = plain_length;
    }
    SecureWipe(last, sizeof last);
  }
  if (!complete) {
    ReleaseContent(buffer, plain_length, filled);
    return ZAV_TRUNCATED;
  }
  *data = buffer;
  *length = plain_length;
  if (permissions != nullptr) *permissions = file.permissions();
  return ZAV_OK;
}

uint32_t u32DecodeFromFile(const BlowfishContext& key, const char* path, uint8_t** data,
                           uint32_t* length, unsigned* permissions) {
  if (path == nullptr || path[0] == '\0' || data == nullptr || length == nullptr) {
    return ZAV_BAD_ARGUMENT;
  }
  *data = nullptr;
  *length = 0;
  InputFile file;
  uint32_t result = file.Open(path);
  if (result != ZAV_OK) return result;
  ProbeResult probe;
  result = u32ProbeHeader(file, &probe);
  if (result != ZAV_OK) return result;
  return u32DecodeOpenFile(key, file, probe, data, length, permissions);
}

}  // namespace zav
