// The rules for a key file itself, once its path has passed the walk's: what someone else could
// have chosen or changed would key every container this process writes. Used by the library,
// which refuses such a file, and by the command-line tool, which names the rule.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "formats/file_formats.h"

namespace zav {

enum class KeyFileFault {
  kNone,
  kDirectory,
  kNotRegular,
  kWrongSize,
  kWritableByOthers,
  kWritableByGroup,
  kOwnedByAnotherUser,
};

// Others may read a key file (a system-wide installation needs that), but only its owner may
// write it, its owner is user or root, and it holds exactly the key material's bytes.
inline KeyFileFault JudgeKeyFile(const struct stat& file, uid_t user) {
  if (S_ISDIR(file.st_mode)) return KeyFileFault::kDirectory;
  if (!S_ISREG(file.st_mode)) return KeyFileFault::kNotRegular;
  if (file.st_size != static_cast<off_t>(kKeyMaterialBytes)) return KeyFileFault::kWrongSize;
  if ((file.st_mode & S_IWOTH) != 0) return KeyFileFault::kWritableByOthers;
  if ((file.st_mode & S_IWGRP) != 0) return KeyFileFault::kWritableByGroup;
  if (file.st_uid != user && file.st_uid != 0) return KeyFileFault::kOwnedByAnotherUser;
  return KeyFileFault::kNone;
}

}  // namespace zav
