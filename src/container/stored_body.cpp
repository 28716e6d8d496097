// Reading a container's body, as stored or decrypted as it comes, through one piecewise read.
#include "container/stored_body.h"

#include <cstring>

#include "cipher/blowfish_bulk.h"
#include "common/platform.h"
#include "container/block_codec.h"
#include "container/content_memory.h"
#include "zav.h"

namespace zav {
namespace {

constexpr std::size_t kPieceBytes = 1 << 20;
static_assert(kPieceBytes % kBlockBytes == 0);

// Reads bytes of body into buffer a piece at a time, each piece decrypted in place right after it
// is read where a cipher is given. False when the body ends first; *touched is how far the
// buffer was written to either way.
bool ReadPieces(InputFile& file, uint8_t* buffer, std::size_t bytes, const BulkCipher* cipher,
                std::size_t* touched) {
  *touched = 0;
  for (std::size_t done = 0; done < bytes; done += kPieceBytes) {
    std::size_t size = bytes - done < kPieceBytes ? bytes - done : kPieceBytes;
    *touched = done + size;
    if (!file.ReadExactly(buffer + done, size)) return false;
    if (cipher != nullptr) DecryptBody(*cipher, buffer + done, buffer + done, size / kBlockBytes);
  }
  return true;
}

// The checks both forms make before the body is read: the bound, then the body's start.
uint32_t u32ReachBody(InputFile& file, const ContainerHeader& header) {
  if (header.plain_length > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  return file.Seek(kHeaderBytes) ? ZAV_OK : ZAV_READ_FAILED;
}

}  // namespace

uint32_t u32ReadStoredBody(InputFile& file, const ContainerHeader& header, uint8_t** data,
                           uint32_t* length) {
  *data = nullptr;
  *length = 0;
  uint32_t result = u32ReachBody(file, header);
  if (result != ZAV_OK) return result;
  auto body_bytes = static_cast<std::size_t>(BodyBytes(header.plain_length));
  uint8_t* buffer = AllocateContent(body_bytes);
  if (buffer == nullptr) return ZAV_OUT_OF_MEMORY;
  std::size_t touched = 0;
  if (!ReadPieces(file, buffer, body_bytes, nullptr, &touched)) {
    ReleaseContent(buffer, body_bytes, touched);
    return ZAV_TRUNCATED;
  }
  *data = buffer;
  *length = header.plain_length;
  return ZAV_OK;
}

uint32_t u32ReadDecryptedBody(InputFile& file, const ContainerHeader& header,
                              const BlowfishContext& key, uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  uint32_t result = u32ReachBody(file, header);
  if (result != ZAV_OK) return result;
  uint32_t plain_length = header.plain_length;
  uint8_t* buffer = AllocateContent(plain_length);
  if (buffer == nullptr) return ZAV_OUT_OF_MEMORY;
  std::size_t whole_bytes = plain_length / kBlockBytes * kBlockBytes;
  const BulkCipher bulk(key, whole_bytes / kBlockBytes);
  std::size_t touched = 0;
  bool complete = ReadPieces(file, buffer, whole_bytes, &bulk, &touched);
  std::size_t tail = plain_length % kBlockBytes;
  if (complete && tail != 0) {
    // Only the plain length is kept; the zero fill of the last block is dropped.
    uint8_t last[kBlockBytes];
    complete = file.ReadExactly(last, kBlockBytes);
    if (complete) {
      DecryptBody(bulk, last, last, 1);
      std::memcpy(buffer + whole_bytes, last, tail);
      touched = plain_length;
    }
    SecureWipe(last, sizeof last);
  }
  if (!complete) {
    ReleaseContent(buffer, plain_length, touched);
    return ZAV_TRUNCATED;
  }
  *data = buffer;
  *length = plain_length;
  return ZAV_OK;
}

}  // namespace zav
