// Whole-file reading, the byte reader, and output files that replace their target atomically.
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
  // The size as a seek to the end tells it; false when the file cannot be sized or positioned.
  bool Size(uint64_t* size);
  bool Seek(uint64_t offset);
  // Reads exactly size bytes; false when the file ends or a read fails first.
  bool ReadExactly(uint8_t* out, std::size_t size);
  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  friend int32_t i32ReadByte(InputFile& file, uint8_t* out);

  int fd_ = -1;
  // Read-ahead for the byte reader; a header never needs more.
  uint8_t ahead_[16] = {};
  uint32_t ahead_pos_ = 0;
  uint32_t ahead_end_ = 0;
};

// The next byte (0 to 255), or -1 at the end of the file or on a read error, which closes the file.
int32_t i32ReadByte(InputFile& file, uint8_t* out);

// An output file. Where the path names a regular file or nothing yet, the bytes go to a new
// temporary file beside the target, which replaces it only on Commit; anything else (a device,
// a FIFO) is written directly. Destruction without Commit leaves the target as it was.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Abandon(); }

  // ZAV_WRITE_FAILED when the target cannot be written (a directory, a missing directory, a file
  // that cannot be opened for writing); ZAV_OUT_OF_MEMORY.
  uint32_t Open(const char* path);
  uint32_t Write(const uint8_t* data, std::size_t size);
  // Flushes to disk and puts the file in place; ZAV_WRITE_FAILED on any failure.
  uint32_t Commit();
  void Abandon();

 private:
  uint32_t OpenReplacement(char* target, bool exists, unsigned mode, unsigned uid, unsigned gid);

  int fd_ = -1;
  char* target_ = nullptr;     // final path, symbolic links resolved
  char* temporary_ = nullptr;  // null when writing the target directly
};

// Reads the whole file into a new block of exactly its size, which the caller frees with free().
// An empty file gives a valid block of length 0.
uint32_t u32ReadWholeFile(const char* path, uint8_t** data, uint32_t* length);

// Writes data as the whole content of path, replacing any previous content only when complete.
uint32_t u32WriteWholeFile(const uint8_t* data, uint32_t length, const char* path);

// Allocates a whole-file buffer of size bytes (a valid block even for 0), or null.
uint8_t* AllocateContent(uint64_t size);

}  // namespace zav
