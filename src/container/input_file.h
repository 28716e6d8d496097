// An input file, opened once and read from the open file: the header first, then the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

// An input file, read-only; closes itself on destruction.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { Close(); }

  // ZAV_READ_FAILED when the path is missing, unreadable or a directory. Never blocks on a FIFO.
  uint32_t Open(const char* path);
  // The permission bits of the open file (rwx for user, group and others).
  unsigned permissions() const { return permissions_; }
  // The size as a seek to the end tells it, leaving the file at its start; false when the file
  // cannot be sized or positioned.
  bool Size(uint64_t* size);
  bool Seek(uint64_t offset);
  // Reads exactly size bytes; false when the file ends or a read fails first.
  bool ReadExactly(uint8_t* out, std::size_t size);
  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  friend int32_t i32ReadByte(InputFile& file, uint8_t* out);

  // One read of the platform: up to size bytes into out. The count read, 0 at the end of the
  // file, or -1 on a read error.
  long ReadSome(uint8_t* out, std::size_t size);

  // The platform's descriptor for the file (on Windows the C runtime's, holding its handle).
  int fd_ = -1;
  unsigned permissions_ = 0;
  // Read-ahead for the byte reader; a header never needs more.
  uint8_t ahead_[16] = {};
  uint32_t ahead_pos_ = 0;
  uint32_t ahead_end_ = 0;
};

// The next byte (0 to 255), or -1 at the end of the file or on a read error; a read error closes
// the file.
int32_t i32ReadByte(InputFile& file, uint8_t* out);

}  // namespace zav
