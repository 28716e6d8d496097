// Reading a stored body whole, with the checks decoding makes, and no decryption.
#include "container/stored_body.h"

#include "container/content_memory.h"
#include "container/file_io.h"
#include "container/format.h"
#include "zav.h"

namespace zav {

uint32_t u32ReadStoredBody(const char* path, uint8_t** body, uint32_t* length) {
  if (path == nullptr || path[0] == '\0' || body == nullptr || length == nullptr) {
    return ZAV_BAD_ARGUMENT;
  }
  *body = nullptr;
  *length = 0;
  InputFile file;
  uint32_t result = file.Open(path);
  if (result != ZAV_OK) return result;
  ProbeResult probe;
  result = u32ProbeHeader(file, &probe);
  if (result != ZAV_OK) return result;
  if (!probe.is_container) return ZAV_NOT_ENCODED;
  if (probe.mode != kContainerMode) return ZAV_BAD_MODE;
  uint32_t plain_length = probe.plain_length;
  if (plain_length > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  if (!file.Seek(kBodyOffset)) return ZAV_READ_FAILED;
  uint64_t body_bytes = BodyBytes(plain_length);
  uint8_t* buffer = AllocateContent(body_bytes);
  if (buffer == nullptr) return ZAV_OUT_OF_MEMORY;
  // Bytes after the last needed block are not read.
  if (!file.ReadExactly(buffer, static_cast<std::size_t>(body_bytes))) {
    ReleaseContent(buffer, body_bytes);
    return ZAV_TRUNCATED;
  }
  *body = buffer;
  *length = plain_length;
  return ZAV_OK;
}

}  // namespace zav
