// The read-ahead of InputFile and its byte reader, over the platform's ReadSome.
#include "container/input_file.h"

#include <cstring>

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
      // A failed read closes the file: what follows it cannot be trusted to be the file's.
      if (got < 0) file.Close();
      return -1;
    }
    file.ahead_pos_ = 0;
    file.ahead_end_ = static_cast<uint32_t>(got);
  }
  *out = file.ahead_[file.ahead_pos_++];
  return *out;
}

}  // namespace zav
