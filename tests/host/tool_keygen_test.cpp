// keygen: fresh random key material, owner-only or shared with one group, never over an
// existing file without --force.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tool_fixture.h"

namespace zav::test {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The child inherits the umask; keygen must not depend on it.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(umask(mask)) {}
  ~Umask() { umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(ToolTest, KeygenWritesOwnerOnlyKeyMaterialWhateverTheUmask) {
  for (mode_t mask : {0000u, 0022u, 0277u}) {
    Umask scoped(mask);
    // Appending, not "k" + std::to_string(...): GCC 12 at -O3 warns falsely (-Wrestrict) there.
    std::string name = "k";
    name += std::to_string(mask);
    std::string key = Path(name);
    EXPECT_QUIET_SUCCESS(Zav({"keygen", key}));
    EXPECT_EQ(ModeOf(key), 0600u) << "umask " << mask;
    EXPECT_EQ(ReadFile(key).size(), 112u);
  }
}

// --mode and --group: a key its owner and one group may read, as the hosts of several users share
// it; the mode and group are set on the new file before it holds the key, with --force on the
// file renamed into place. Whatever keygen makes, the library takes as key material.
TEST_F(ToolTest, KeygenGivesTheModeAndGroupAsked) {
  const struct group* entry = getgrgid(getegid());
  ASSERT_NE(entry, nullptr);
  const std::string own_group = entry->gr_name;
  const std::string own_number = std::to_string(getegid());
  const struct {
    std::vector<std::string> options;
    bool force;
    mode_t mode;
  } cases[] = {
      {{"--mode", "0640"}, false, 0640},
      {{"--mode=440"}, false, 0440},
      {{"--mode", "0400"}, true, 0400},
      {{"--group", own_group}, false, 0640},
      {{"--group=" + own_number, "--mode", "0600"}, false, 0600},
      {{"--group", own_group}, true, 0640},
  };
  WriteFile(Path("plain.txt"), "text\n");
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = Path("k" + std::to_string(n++));
    if (c.force) WriteFile(key, "an old key file");
    std::vector<std::string> arguments = {"keygen"};
    if (c.force) arguments.push_back("--force");
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(key);
    SCOPED_TRACE(key);
    EXPECT_QUIET_SUCCESS(Zav(arguments));
    EXPECT_EQ(ModeOf(key), c.mode);
    struct stat info;
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, getegid());
    EXPECT_EQ(ReadFile(key).size(), 112u);
    EXPECT_QUIET_SUCCESS(Zav({"--key", key, "encode", "--force", "{d}/plain.txt", "{d}/out.zav"}));
  }
}

// As root, --group names another group than root's own: the key is root's, that group's to read.
TEST_F(ToolTest, KeygenGivesTheKeyToTheGroupNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another group needs root";
  const gid_t other = 65534;
  const std::string key = Path("shared.key");
  EXPECT_QUIET_SUCCESS(Zav({"keygen", "--group", std::to_string(other), key}));
  struct stat info;
  ASSERT_EQ(stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, other);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A mode that lets the group or others write the key (which the library refuses), others read
// it (every user could decode), or anyone run it, and a group that does not exist, are usage
// errors, and nothing is written.
TEST_F(ToolTest, KeygenRefusesAModeOrGroupThatDoesNotServe) {
  const struct {
    std::vector<std::string> options;
    std::string reason;
  } cases[] = {
      {{"--mode", "0660"}, "--mode 0660: its group could write it"},
      {{"--mode", "0602"}, "--mode 0602: others could write it"},
      {{"--mode", "0644"}, "--mode 0644: others could read it"},
      {{"--mode", "0604"}, "--mode 0604: others could read it"},
      {{"--mode", "0700"}, "--mode 0700: a key file's mode is 0600, 0640, 0400 or 0440"},
      {{"--mode", "4600"}, "--mode 4600: a key file's mode is 0600, 0640, 0400 or 0440"},
      {{"--mode", "0200"}, "--mode 0200: a key file's mode is 0600, 0640, 0400 or 0440"},
      {{"--mode", "u=rw"}, "--mode u=rw: not an octal mode"},
      {{"--mode", "06400"}, "--mode 06400: not an octal mode"},
      {{"--mode="}, "--mode needs a value"},
      {{"--group"}, "--group needs a value"},
      {{"--group", "no-such-group-here"}, "--group no-such-group-here: no such group"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"keygen"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (c.options.back() != "--group") arguments.push_back("{d}/new.key");
    SCOPED_TRACE(c.reason);
    Snapshot before = Take();
    RunResult run = Zav(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("zav: keygen: " + c.reason, 0), 0u) << run.err;
    EXPECT_EQ(Take(), before);
  }
}

TEST_F(ToolTest, TwoKeygensDiffer) {
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/a.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/b.key"));
  EXPECT_NE(ReadFile(Path("a.key")), ReadFile(Path("b.key")));
}

TEST_F(ToolTest, KeygenRefusesToReplaceAKeyOrAnythingElse) {
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/a.key"));
  std::filesystem::create_symlink(Path("elsewhere"), Path("link"));
  for (const char* existing : {"a.key", "link"}) {
    Snapshot before = Take();
    RunResult run = Zav({"keygen", Path(existing)});
    EXPECT_EQ(run.status, 1) << existing;
    EXPECT_NE(run.err.find(": exists (use --force"), std::string::npos) << run.err;
    EXPECT_EQ(Take(), before) << existing;
  }
  EXPECT_FALSE(FileExists(Path("elsewhere")));  // the link was not followed
}

TEST_F(ToolTest, KeygenForceReplacesWithANewOwnerOnlyKey) {
  WriteFile(Path("a.key"), "an old, readable key file");
  chmod(Path("a.key").c_str(), 0644);
  EXPECT_QUIET_SUCCESS(ZavLine("keygen --force {d}/a.key"));
  Bytes key = ReadFile(Path("a.key"));
  EXPECT_EQ(key.size(), 112u);
  EXPECT_EQ(ModeOf(Path("a.key")), 0600u);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"a.key"});  // no temporary left behind
}

// Under a file-size limit the key cannot be written: that is a one-line failure, and no empty or
// partial key file is left (which a later keygen would refuse to replace, and the library to
// read), nor a temporary one; with --force the key in place stays as it was. The limit is set by
// prlimit(1), which then runs the tool.
TEST_F(ToolTest, KeygenThatCannotWriteItsKeyLeavesNoFile) {
  const std::string prlimit = "/usr/bin/prlimit";
  if (!FileExists(prlimit)) GTEST_SKIP() << prlimit << " is missing";
  EXPECT_QUIET_SUCCESS(Zav({"keygen", "{d}/old.key"}));
  const Bytes old_key = ReadFile(Path("old.key"));
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"keygen", "{d}/new.key"},
        std::vector<std::string>{"keygen", "--force", "{d}/old.key"}}) {
    std::vector<std::string> arguments{"--fsize=64", ZAV_TOOL};
    for (const std::string& word : command) arguments.push_back(Expand(word));
    SCOPED_TRACE(arguments.back());
    RunResult run = RunProgram(prlimit, arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zav: keygen: " + arguments.back() + ": File too large\n");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"old.key"});
    EXPECT_EQ(ReadFile(Path("old.key")), old_key);
  }
}

// The key file and its directory entry both reach the disk before keygen reports success:
// strace -y names each synced descriptor's file.
TEST_F(ToolTest, KeygenSyncsTheKeyFileAndItsDirectory) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  for (const char* command : {"keygen {d}/a.key", "keygen --force {d}/a.key"}) {
    std::string trace = Path("trace");
    std::vector<std::string> arguments{"-f", "-qq", "-y",    "-e", "trace=fsync,fdatasync,syncfs",
                                       "-o", trace, ZAV_TOOL};
    for (std::string word : {"keygen", "--force", "{d}/a.key"}) {
      if (word != "--force" || std::string(command).find(word) != std::string::npos) {
        arguments.push_back(Expand(word));
      }
    }
    // LeakSanitizer cannot run under ptrace; the rest of a sanitizer build can.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    RunResult run =
        RunProgram("/usr/bin/strace", arguments, WithEnvironment({"ASAN_OPTIONS=" + options}));
    if (run.status != 0 && run.err.find("ptrace") != std::string::npos) {
      GTEST_SKIP() << "strace cannot trace here: " << run.err;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes log = ReadFile(trace);
    std::string calls(log.begin(), log.end());
    std::string directory = std::filesystem::canonical(dir_.path()).string();
    // The key is written into a file with no name yet in the key's folder ("#INODE", deleted),
    // or, where the file system has none, into a private temporary file beside the key; it is
    // synced before it is put in place.
    bool synced = calls.find("<" + directory + "/#") != std::string::npos ||
                  calls.find("<" + directory + "/.zav-tmp-") != std::string::npos;
    EXPECT_TRUE(synced) << command << ": no sync of the key's content\n" << calls;
    EXPECT_NE(calls.find("<" + directory + ">)"), std::string::npos)
        << command << ": no sync of the directory\n"
        << calls;
    std::filesystem::remove(trace);
  }
}

TEST_F(ToolTest, AGeneratedKeyEncodesAndDecodes) {
  WriteFile(Path("s.txt"), "secret\n");
  EXPECT_QUIET_SUCCESS(ZavLine("keygen {d}/a.key"));
  EXPECT_QUIET_SUCCESS(ZavLine("--key {d}/a.key encode {d}/s.txt"));
  EXPECT_QUIET_SUCCESS(ZavLine("--key {d}/a.key decode {d}/s.txt.zav {d}/back.txt"));
  EXPECT_EQ(ReadFile(Path("back.txt")), ToBytes("secret\n"));
  // The option may follow the command too.
  EXPECT_QUIET_SUCCESS(ZavLine("decode {d}/s.txt.zav {d}/again.txt --key {d}/a.key"));
  EXPECT_EQ(ReadFile(Path("again.txt")), ToBytes("secret\n"));
}

}  // namespace
}  // namespace zav::test
