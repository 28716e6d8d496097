// A host that runs with privileges given by a set-user-ID or set-group-ID file: what key material
// it may be made to use. POSIX only: set-ID files, users and fork.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/other_user.h"
#include "zav.h"

namespace zav::test {
namespace {

// A host that runs with privileges it was given by a set-user-ID or set-group-ID file must not
// let its caller choose the key material: the library reads ZAV_KEY_FILE and CREDENTIALS_DIRECTORY
// only where the process is not privileged. A root-owned copy of a small host, with a variable
// naming a root-only key file or a root-only folder that holds zav.key: run by root itself the
// variable is read; run by another user it is ignored, so with no zav.key beside the library
// (the copy, which has the library's code linked in) no key is found. The copy needs nothing from
// the build tree, which the other user may not be able to enter.
TEST(SetIdHost, IgnoresTheKeyVariables) {
  if (geteuid() != 0) GTEST_SKIP() << "a set-ID copy owned by root needs root";
  const struct {
    const char* name;
    mode_t set_id;
    bool run_by_root;
    mode_t key_mode;
    const char* variable;
    uint32_t expected;
  } cases[] = {
      {"set-user-ID, run by root", S_ISUID, true, 0600, "ZAV_KEY_FILE", ZAV_OK},
      {"set-user-ID, run by another user", S_ISUID, false, 0600, "ZAV_KEY_FILE",
       ZAV_KEY_UNAVAILABLE},
      {"set-group-ID, run by another user", S_ISGID, false, 0640, "ZAV_KEY_FILE",
       ZAV_KEY_UNAVAILABLE},
      {"credentials, set-user-ID, run by root", S_ISUID, true, 0600, "CREDENTIALS_DIRECTORY",
       ZAV_OK},
      {"credentials, set-user-ID, run by another user", S_ISUID, false, 0600,
       "CREDENTIALS_DIRECTORY", ZAV_KEY_UNAVAILABLE},
      {"credentials, set-group-ID, run by another user", S_ISGID, false, 0640,
       "CREDENTIALS_DIRECTORY", ZAV_KEY_UNAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // On a file system mounted nosuid the copy would run unprivileged, and another user's run
    // would find no key for that reason alone.
    struct statvfs mount;
    ASSERT_EQ(statvfs(dir.path().c_str(), &mount), 0);
    if ((mount.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << dir.path() << " is mounted nosuid";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string host = dir.File("host");
    // The key file itself, or the folder of a service's credentials that holds it as zav.key.
    const bool credentials = std::string(c.variable) == "CREDENTIALS_DIRECTORY";
    const std::string folder = dir.File("credentials");
    if (credentials) {
      ASSERT_TRUE(std::filesystem::create_directory(folder));
      ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
    }
    const std::string key = credentials ? folder + "/zav.key" : dir.File("root.key");
    const std::string plain = dir.File("plain.txt");
    WriteFile(host, ReadFile(ZAV_STATIC_DRIVER));
    ASSERT_EQ(chown(host.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(host.c_str(), 0755 | c.set_id), 0);
    if (!OtherUserMayRun(host)) {
      GTEST_SKIP() << "user " << kOtherUser << " cannot reach " << host
                   << ": a folder above it is closed to others (set TMPDIR to one they may enter)";
    }
    WriteFile(key, ReadFile(ZAV_TEST_KEY));
    ASSERT_EQ(chown(key.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(key.c_str(), c.key_mode), 0);
    WriteFile(plain, "text\n");
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0);

    pid_t child = fork();
    if (child == 0) {
      if (!c.run_by_root &&
          (setgroups(0, nullptr) != 0 || setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
           setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)) {
        _exit(200);
      }
      const std::string variable = std::string(c.variable) + "=" + (credentials ? folder : key);
      char* argv[] = {const_cast<char*>(host.c_str()), const_cast<char*>("encode"),
                      const_cast<char*>(plain.c_str()), const_cast<char*>("/dev/null"), nullptr};
      char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
      execve(host.c_str(), argv, envp);
      _exit(201);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.expected))
        << "200: cannot become the other user, 201: cannot run the copy";
  }
}

}  // namespace
}  // namespace zav::test
