// An output file that replaces its target only when its content is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/file_target.h"

namespace zav {

// An output file, opened as the platform opens the path for writing (with its protections for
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
  // options say whether what the path names may be replaced and how the new file's mode is
  // chosen (file_target.h).
  uint32_t Open(const char* path, unsigned new_file_mode = kDefaultNewFileMode,
                const OutputOptions& options = {});
  uint32_t Write(const uint8_t* data, std::size_t size);
  // Flushes to disk and puts the file in place; ZAV_WRITE_FAILED on any failure.
  uint32_t Commit();
  void Abandon();

  // After a failed Open or Commit with options.replace false: whether the path named something,
  // which was left as it was.
  bool RefusedExisting() const { return refused_existing_; }
  // After a successful Commit: whether the new name was confirmed durable (the directory synced).
  // Where it was not, the file is in place all the same.
  bool DurabilityConfirmed() const { return durability_confirmed_; }

 private:
  OutputTarget* target_ = nullptr;
  OutputOptions options_;
  bool unnamed_ = false;  // the temporary file has no name until Commit gives it one
  bool refused_existing_ = false;
  bool durability_confirmed_ = true;
};

}  // namespace zav
