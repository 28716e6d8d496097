// Reading a stored body whole, with the checks decoding makes, and no decryption.
#include "container/stored_body.h"

#include "container/content_memory.h"
#include "zav.h"

namespace zav {
namespace {

// Read a piece at a time, so that a body that ends early has touched (and wipes) only what it
// filled, not the whole block its header asked for.
constexpr std::size_t kReadBytes = 1 << 20;

}  // namespace

uint32_t u32ReadStoredBody(InputFile& file, const ProbeResult& probe, uint8_t** body,
                           uint32_t* length) {
  *body = nullptr;
  *length = 0;
  if (!probe.is_container) return ZAV_NOT_ENCODED;
  if (probe.mode != kContainerMode) return ZAV_BAD_MODE;
  uint32_t plain_length = probe.plain_length;
  if (plain_length > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  if (!file.Seek(kBodyOffset)) return ZAV_READ_FAILED;
  auto body_bytes = static_cast<std::size_t>(BodyBytes(plain_length));
  uint8_t* buffer = AllocateContent(body_bytes);
  if (buffer == nullptr) return ZAV_OUT_OF_MEMORY;
  // Bytes after the last needed block are not read.
  for (std::size_t done = 0; done < body_bytes; done += kReadBytes) {
    std::size_t size = body_bytes - done < kReadBytes ? body_bytes - done : kReadBytes;
    if (!file.ReadExactly(buffer + done, size)) {
      ReleaseContent(buffer, body_bytes, done + size);
      return ZAV_TRUNCATED;
    }
  }
  *body = buffer;
  *length = plain_length;
  return ZAV_OK;
}

}  // namespace zav
