// The state of one output on Linux, and how its target is found: shared by the target's
// location (target_location_linux.cpp) and the primitives over it (file_target_linux.cpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

#include "container/file_target.h"

namespace zav {

struct OutputTarget {
  OutputOptions options;
  int fd = -1;                      // the temporary file, or the target when written directly
  bool direct = false;              // fd is the target itself
  int directory_fd = -1;            // the directory of the target and the temporary file
  bool directory_syncable = false;  // opened for reading: fsync works on it
  char* target_name = nullptr;      // the target's name in that directory
  char temporary_name[kTemporaryNameBytes] = {};  // empty while the temporary has no name
  unsigned final_mode = 0;
  bool keep_owner = false;
  uid_t owner_uid = 0;
  gid_t owner_gid = 0;
  // The path named something (a file or a link) when it was looked at.
  bool existed = false;
  bool durability_confirmed = true;
};

inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

inline void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Fills target for path: its directory walked by descriptors under the output's rules, its last
// name looked at from there without opening a file that a rename will replace, and either the
// file to write directly or the directory and name to replace. new_file_mode less the umask is
// the mode of a new file. The result codes of u32ResolveTarget.
uint32_t u32LocateTarget(OutputTarget& target, const char* path, unsigned new_file_mode);

}  // namespace zav
