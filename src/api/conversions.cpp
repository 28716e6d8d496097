// Whole-file conversions. The key is obtained here, at the step where the codec first needs it,
// so the codes come in the same order whether or not key material can be had.
#include "api/conversions.h"

#include "container/codec.h"
#include "container/content_memory.h"
#include "container/file_io.h"
#include "zav.h"

namespace zav {

uint32_t u32EncodeFile(CipherState& cipher, const char* source_path, const char* container_path) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  unsigned permissions = 0;
  uint32_t result = u32ReadEncodeSource(source_path, &data, &length, &permissions);
  if (result != ZAV_OK) return result;
  result = u32InitCipher(cipher);
  if (result == ZAV_OK) {
    result = u32EncodeToFile(*cipher.context, data, length, container_path, permissions);
  }
  ReleaseContent(data, length);
  return result;
}

uint32_t u32DecodeFile(CipherState& cipher, const char* container_path, const char* plain_path) {
  uint32_t result = u32CheckDecodeSource(container_path);
  if (result != ZAV_OK) return result;
  result = u32InitCipher(cipher);
  if (result != ZAV_OK) return result;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  unsigned permissions = 0;
  result = u32DecodeFromFile(*cipher.context, container_path, &data, &length, &permissions);
  if (result != ZAV_OK) return result;
  result = u32WriteWholeFile(data, length, plain_path, permissions);
  ReleaseContent(data, length);
  return result;
}

}  // namespace zav
