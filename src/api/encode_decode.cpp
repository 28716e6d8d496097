// Whole-file conversions. The key is obtained here, at the step where the codec first needs it,
// so the codes come in the same order whether or not key material can be had.
#include "api/encode_decode.h"

#include "container/codec.h"
#include "container/content_memory.h"
#include "container/format.h"
#include "container/stored_body.h"
#include "container/whole_file.h"
#include "zav.h"

namespace zav {

uint32_t u32EncodeFile(CipherState& cipher, const char* source_path, const char* container_path) {
  InputFile source;
  ContainerHeader header;
  uint32_t result = u32OpenAndClassify(source_path, source, &header);
  // A container already, whatever its mode.
  if (result == ZAV_BAD_MODE || (result == ZAV_OK && header.magic_matched)) {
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
  ContainerHeader header;
  uint32_t result = u32OpenAndClassify(container_path, container, &header);
  if (result != ZAV_OK) return result;
  if (!header.magic_matched) return ZAV_NOT_ENCODED;
  result = u32InitCipher(cipher);
  if (result != ZAV_OK) return result;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  result = u32ReadDecryptedBody(container, header, *cipher.context, &data, &length);
  const unsigned permissions = container.permissions();
  container.Close();
  if (result != ZAV_OK) return result;
  result = u32WriteWholeFile(data, length, plain_path, permissions);
  ReleaseContent(data, length);
  return result;
}

}  // namespace zav
