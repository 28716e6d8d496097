// Whole-file reading and writing over InputFile and OutputFile.
#include "container/whole_file.h"

#include "container/content_memory.h"
#include "zav.h"

namespace zav {

uint32_t u32ReadWholeFile(InputFile& file, uint8_t** data, uint32_t* length,
                          unsigned* permissions) {
  *data = nullptr;
  *length = 0;
  uint64_t size = 0;
  if (!file.is_open() || !file.Size(&size)) return ZAV_READ_FAILED;
  // 64-bit sizes: a file of 2 GiB or more is too large, not unreadable.
  if (size > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  uint8_t* buffer = AllocateContent(size);
  if (buffer == nullptr) return ZAV_OUT_OF_MEMORY;
  // A file that shrank since it was sized ends early; bytes past the size are not read.
  if (!file.ReadExactly(buffer, static_cast<std::size_t>(size))) {
    ReleaseContent(buffer, size);
    return ZAV_READ_FAILED;
  }
  *data = buffer;
  *length = static_cast<uint32_t>(size);
  if (permissions != nullptr) *permissions = file.permissions();
  return ZAV_OK;
}

uint32_t u32WriteWholeFile(const uint8_t* data, uint32_t length, const char* path,
                           unsigned new_file_mode) {
  if (path == nullptr || path[0] == '\0' || data == nullptr) return ZAV_BAD_ARGUMENT;
  // Checked before the path is touched, so a refused write changes nothing.
  if (length > ZAV_MAX_FILE_BYTES) return ZAV_TOO_LARGE;
  OutputFile out;
  uint32_t result = out.Open(path, new_file_mode);
  if (result == ZAV_OK) result = out.Write(data, length);
  if (result == ZAV_OK) result = out.Commit();
  return result;
}

}  // namespace zav
