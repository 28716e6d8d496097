// Running something as another user, for the tests that do so as root. POSIX only.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace zav::test {

// The user tests run things as when they run as root.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// Whether that user, with no supplementary groups, may run the program at `path`: search every
// folder down to it and execute it. A clone in a folder only its owner may enter (as /root is on
// Debian) holds a build tree another user cannot reach, so a test copies what it runs into a
// temporary folder first, and asks this of the copy.
inline bool OtherUserMayRun(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    bool dropped = setgroups(0, nullptr) == 0 &&
                   setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 &&
                   setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
    _exit(dropped && access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  if (child < 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zav::test
