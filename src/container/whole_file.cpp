// The read-ahead of InputFile, and whole-file reading and writing over the platform's InputFile
// and OutputFile.
#include <cstring>

#include "container/content_memory.h"
#include "container/file_io.h"
#include "zav.h"

namespace zav {

bool InputFile::ReadExactly(uint8_t* out, std::size_t size) {
  std::size_t buffered = ahead_end_ - ahead_pos_;
  if (buffered > size) buffered = size;
  std::memcpy(out, ahead_ + ahead_pos_, buffered);
  ahead_pos_ += static_cast<uint32_t>(buffered);
  out += buffered;
  size -= buffered;
  while (size > 0) {
    long got = ReadSome(out, size);
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

int32_t i32ReadByte(InputFile& file, uint8_t* out) {
  if (file.fd_ < 0) return -1;
  if (file.ahead_pos_ == file.ahead_end_) {
    long got = file.ReadSome(file.ahead_, sizeof file.ahead_);
    if (got <= 0) {
      file.Close();
      return -1;
    }
    file.ahead_pos_ = 0;
    file.ahead_end_ = static_cast<uint32_t>(got);
  }
  *out = file.ahead_[file.ahead_pos_++];
  return *out;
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
  uint64_t size = 0;
  if (!file.Size(&size)) return ZAV_READ_FAILED;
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
