// The test-only forms, each over the step the library itself takes.
#include "test_entry_points.h"

#include <atomic>

#include "cipher/blowfish_bulk.h"
#include "container/block_codec.h"
#include "container/format.h"
#include "container/stored_body.h"
#include "container/whole_file.h"
#include "zav.h"

namespace zav {

// The outs are cleared before the file is opened, so a failure to open it or read its header
// leaves them 0; they are filled only once the code is settled. A bad argument returns earlier and
// leaves them as they were.
uint32_t u32ProbeFile(const char* path, bool* is_container, uint32_t* mode, uint32_t* body_offset,
                      uint32_t* plain_length) {
  if (path == nullptr || path[0] == '\0' || is_container == nullptr || mode == nullptr ||
      body_offset == nullptr || plain_length == nullptr) {
    return ZAV_BAD_ARGUMENT;
  }
  *is_container = false;
  *mode = *body_offset = *plain_length = 0;
  InputFile file;
  ContainerHeader header;
  uint32_t result = u32OpenAndClassify(path, file, &header);
  if (result == ZAV_BAD_MODE) result = ZAV_OK;  // the probe reports the mode; it judges nothing
  if (result != ZAV_OK) return result;
  *is_container = header.magic_matched;
  *mode = header.mode;
  *body_offset = header.magic_matched && header.mode == kContainerMode ? kHeaderBytes : 0;
  *plain_length = header.plain_length;
  return ZAV_OK;
}

uint32_t u32ClassifyFile(const char* path, bool* is_container) {
  if (path == nullptr || path[0] == '\0' || is_container == nullptr) return ZAV_BAD_ARGUMENT;
  InputFile file;
  ContainerHeader header;
  uint32_t result = u32OpenAndClassify(path, file, &header);
  // ZAV_BAD_MODE still means that the header was read, so the answer is given along with that
  // code. On any other failure the caller's value stays as it was, since nothing is cleared first
  // here.
  if (result == ZAV_OK || result == ZAV_BAD_MODE) *is_container = header.magic_matched;
  return result;
}

uint32_t u32ReadWholeFile(const char* path, uint8_t** data, uint32_t* length,
                          unsigned* permissions) {
  if (path == nullptr || path[0] == '\0' || data == nullptr || length == nullptr) {
    return ZAV_BAD_ARGUMENT;
  }
  *data = nullptr;
  *length = 0;
  InputFile file;
  uint32_t result = file.Open(path);
  if (result != ZAV_OK) return result;
  // The overload on an open file does the reading. permissions is not checked above: it is null
  // when the caller leaves it out, and is passed on as given.
  return u32ReadWholeFile(file, data, length, permissions);
}

uint32_t u32DecodeFromFile(const BlowfishContext& key, const char* path, uint8_t** data,
                           uint32_t* length) {
  if (path == nullptr || path[0] == '\0' || data == nullptr || length == nullptr) {
    return ZAV_BAD_ARGUMENT;
  }
  *data = nullptr;
  *length = 0;
  InputFile file;
  ContainerHeader header;
  uint32_t result = u32OpenAndClassify(path, file, &header);
  if (result != ZAV_OK) return result;
  // A plain file classifies as ZAV_OK too, so the code alone does not show that there is a body to
  // decrypt; magic_matched does.
  if (!header.magic_matched) return ZAV_NOT_ENCODED;
  return u32ReadDecryptedBody(file, header, key, data, length);
}

bool IsKeyed(CipherState& state) {
  // Acquire order means that a caller who reads true also sees what the keying thread wrote before
  // a release store of the flag.
  return std::atomic_ref<bool>(state.ready).load(std::memory_order_acquire);
}

// A bulk context that expects no blocks builds no merged table: it runs on the context's own.
void EncryptBody(const BlowfishContext& ctx, const uint8_t* plain, uint8_t* stored,
                 std::size_t blocks) {
  // The 0 is only the expected count. The real number of blocks goes to the call below, which
  // picks the overload on BulkCipher by its first argument and so does not recurse.
  const BulkCipher bulk(ctx, 0, MergedTable::kWhereItPays, BulkKernel::kPortable);
  EncryptBody(bulk, plain, stored, blocks);
}

void DecryptBody(const BlowfishContext& ctx, const uint8_t* stored, uint8_t* plain,
                 std::size_t blocks) {
  const BulkCipher bulk(ctx, 0, MergedTable::kWhereItPays, BulkKernel::kPortable);
  DecryptBody(bulk, stored, plain, blocks);
}

}  // namespace zav
