// Whole-file conversions. The key is obtained here, at the step where the codec first needs it,
// so the codes come in the same order whether or not key material can be had.
#include "api/conversions.h"

#include "container/codec.h"
#include "container/content_memory.h"
#include "container/file_io.h"
#include "container/format.h"
#include "zav.h"

namespace zav {

uint32_t u32EncodeFile(CipherState& cipher, const char* source_path, const char* container_path) {
  InputFile source;
  ProbeResult probe;
  uint32_t result = u32OpenAndClassify(source_path, source, &probe);
  if (result == ZAV_BAD_MODE || (result == ZAV_OK && probe.is_container)) {
    return ZAV_ALREADY_ENCODED;
  }
  if (result != ZAV_OK) return result;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  unsigned permissions = 0;
  result = u32ReadWholeFile(source, &data, &length, &permissions);
  source.Close();
  if (result != ZAV_OK) return result;
  result = u32InitCipher(cipher);
  if (result == ZAV_OK) {
    result = u32EncodeToFile(*cipher.context, data, length, container_path, permissions);
  }
  ReleaseContent(data, length);
  return result;
}

uint32_t u32DecodeFile(CipherState& cipher, const char* container_path, const char* plain_path) {
  InputFile container;
  ProbeResult probe;
  uint32_t result = u32OpenAndClassify(container_path, container, &probe);
  if (result != ZAV_OK) return result;
  if (!probe.is_container) return ZAV_NOT_ENCODED;
  result = u32InitCipher(cipher);
  if (result != ZAV_OK) return result;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  unsigned permissions = 0;
  result = u32DecodeOpenFile(*cipher.context, container, probe, &data, &length, &permissions);
  container.Close();
  if (result != ZAV_OK) return result;
  result = u32WriteWholeFile(data, length, plain_path, permissions);
  ReleaseContent(data, length);
  return result;
}

}  // namespace zav
