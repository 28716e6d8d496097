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
  // The permission bits of the open file (rwx for user, group and others).
  unsigned permissions() const { return permissions_; }
  // The size as a seek to the end tells it; false when the file cannot be sized or positioned.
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

  int fd_ = -1;
  unsigned permissions_ = 0;
  // Read-ahead for the byte reader; a header never needs more.
  uint8_t ahead_[16] = {};
  uint32_t ahead_pos_ = 0;
  uint32_t ahead_end_ = 0;
};

// The next byte (0 to 255), or -1 at the end of the file or on a read error, which closes the file.
int32_t i32ReadByte(InputFile& file, uint8_t* out);

// An output file, opened as the kernel opens the path for writing (with its protections for
// links, files and FIFOs in shared directories). A regular file that has a name in the file
// system, and a name that does not exist yet, receive the bytes through a new temporary file
// beside the target, which replaces it only on Commit; anything else (a device, a FIFO, a file
// with no name left such as an unlinked file or a memory file) is written directly, as a plain
// open for writing would. Destruction without Commit leaves a replaced target as it was.
class OutputFile {
 public:
  // Permission bits a new file is asked for when its content comes from nowhere in particular;
  // the umask applies, as it does to a plain create.
  static constexpr unsigned kDefaultNewFileMode = 0666;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Abandon(); }

  // ZAV_WRITE_FAILED when the target cannot be written (a directory, a missing directory, a file
  // that cannot be opened for writing, a protection of the kernel); ZAV_OUT_OF_MEMORY. A new
  // file gets new_file_mode less the umask once its content is complete; a replaced file keeps
  // its own mode.
  uint32_t Open(const char* path, unsigned new_file_mode = kDefaultNewFileMode);
  uint32_t Write(const uint8_t* data, std::size_t size);
  // Flushes to disk and puts the file in place; ZAV_WRITE_FAILED on any failure.
  uint32_t Commit();
  void Abandon();

 private:
  struct Target;
  uint32_t OpenNewName(const char* path, unsigned final_mode);
  uint32_t OpenReplacement(Target& target);
  uint32_t OpenTemporary();

  int fd_ = -1;                // the temporary file, or the target when written directly
  int directory_fd_ = -1;      // the directory of the target and the temporary file
  char* target_name_ = nullptr;     // the target's name in that directory
  char* temporary_name_ = nullptr;  // null when writing the target directly
  unsigned final_mode_ = 0;
  bool keep_owner_ = false;
  unsigned owner_uid_ = 0;
  unsigned owner_gid_ = 0;
  // A file created empty by opening a dangling link: removed again when the write fails.
  bool created_target_ = false;
  uint64_t created_device_ = 0;
  uint64_t created_inode_ = 0;
};

// Reads the whole file into a new block of exactly its size, which the caller releases with
// ReleaseContent (container/content_memory.h).
// An empty file gives a valid block of length 0. permissions, when given, receives the file's
// permission bits on success.
uint32_t u32ReadWholeFile(const char* path, uint8_t** data, uint32_t* length,
                          unsigned* permissions = nullptr);

// Writes data as the whole content of path, replacing any previous content only when complete.
// A new file gets new_file_mode less the umask.
uint32_t u32WriteWholeFile(const uint8_t* data, uint32_t length, const char* path,
                           unsigned new_file_mode = OutputFile::kDefaultNewFileMode);

}  // namespace zav
