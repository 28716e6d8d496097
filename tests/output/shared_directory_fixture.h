// A shared sticky directory as another user leaves it for root's writer, for the tests of the
// kernel's protections there and of the writer's own rule for links.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/files.h"
#include "support/kernel_settings.h"

namespace zav::test {

// In dir: "shared" (1777) holds the other user's link to root's private file ("link"), their
// dangling link into root's private directory ("fresh-link"), their world-writable file
// ("theirs") and their FIFO ("fifo"); "private" (0700) holds the file the first link names, with
// secret as its content. Call it under ASSERT_NO_FATAL_FAILURE.
struct SharedDirectory {
  std::string shared;
  std::string vault;
};

// The machine's settings of the kernel's protections in shared sticky directories
// (fs.protected_symlinks, _regular, _fifos), read, never changed. False when one cannot be read.
struct ProtectionSettings {
  int links = -1;
  int files = -1;
  int fifos = -1;
};

inline bool ReadProtectionSettings(ProtectionSettings* settings) {
  settings->links = KernelSetting("fs/protected_symlinks");
  settings->files = KernelSetting("fs/protected_regular");
  settings->fifos = KernelSetting("fs/protected_fifos");
  return settings->links >= 0 && settings->files >= 0 && settings->fifos >= 0;
}

inline void PlantOtherUsersEntries(const TempDir& dir, const std::string& secret, uid_t other,
                                   SharedDirectory* planted) {
  planted->shared = dir.File("shared");
  planted->vault = dir.File("private");
  const std::string& shared = planted->shared;
  const std::string& vault = planted->vault;
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
  WriteFile(vault + "/secret", secret);
  ASSERT_EQ(symlink((vault + "/secret").c_str(), (shared + "/link").c_str()), 0);
  ASSERT_EQ(symlink((vault + "/fresh").c_str(), (shared + "/fresh-link").c_str()), 0);
  WriteFile(shared + "/theirs", "their content");
  ASSERT_EQ(chmod((shared + "/theirs").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo((shared + "/fifo").c_str(), 0666), 0);
  for (const char* name : {"link", "fresh-link", "theirs", "fifo"}) {
    ASSERT_EQ(lchown((shared + "/" + name).c_str(), other, other), 0);
  }
}

}  // namespace zav::test
