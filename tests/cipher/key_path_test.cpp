// Who may choose the key material: the layouts a machine uses serve their users, and the ways in
// which another user could put key material of their choosing on a user's key path are refused,
// whatever step of the path they change. Each case builds a small tree that a child process takes
// as its root (chroot), so that the paths are those of a real machine (/etc/zav/zav.key, a home, a
// sticky /tmp), and reads the key as the user the case names. Needs root.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cipher/content_key.h"
#include "cipher_state.h"
#include "support/files.h"
#include "support/vectors.h"
#include "zav.h"

namespace zav::test {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kUser = 2001;      // whose key it is
constexpr uid_t kAttacker = 2002;  // who shares a group with the user
constexpr gid_t kShared = 3000;    // the group they share

struct Account {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};
const Account kRootAccount{kRoot, 0, {}};
const Account kUserAccount{kUser, kUser, {kShared}};
const Account kAttackerAccount{kAttacker, kAttacker, {kShared}};

// One entry of a tree: a directory, a key file with the user's material or another's, or a link.
struct Node {
  enum Kind { kDirectory, kUsersKey, kOthersKey, kLink };
  std::string path;  // from the tree's root, which the reading process takes as "/"
  Kind kind;
  mode_t mode;  // ignored for links
  uid_t owner;
  gid_t group;
  std::string target = "";  // links
};

struct Materials {
  Bytes users;
  Bytes others;  // what someone else would like the user to encrypt under
  BlowfishContext users_keyed;
};

Materials LoadMaterials() {
  VectorCase c = LoadVectors("containers.vec").front();
  Materials m{c.Hex("KeyMaterial"), c.Hex("KeyMaterial"), Scheduled(c.Hex("ContentKey"))};
  for (uint8_t& byte : m.others) byte = static_cast<uint8_t>(byte ^ 0xA5);
  return m;
}

void Build(const std::string& root, const std::vector<Node>& nodes, const Materials& m) {
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.path);
    const std::string path = root + node.path;
    switch (node.kind) {
      case Node::kDirectory:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
      case Node::kUsersKey:
      case Node::kOthersKey:
        WriteFile(path, node.kind == Node::kUsersKey ? m.users : m.others);
        break;
      case Node::kLink:
        ASSERT_EQ(symlink(node.target.c_str(), path.c_str()), 0);
        ASSERT_EQ(lchown(path.c_str(), node.owner, node.group), 0);
        continue;
    }
    // chown first: it clears the set-group-ID bit that chmod then sets.
    ASSERT_EQ(chown(path.c_str(), node.owner, node.group), 0);
    ASSERT_EQ(chmod(path.c_str(), node.mode), 0);
  }
}

// Runs body in a child that has taken root as "/" and become account; the child's exit status,
// or 250 when it could not become who it should.
int RunAs(const std::string& root, const Account& account, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (chroot(root.c_str()) != 0 || chdir("/") != 0 ||
        setgroups(account.groups.size(), account.groups.data()) != 0 ||
        setresgid(account.gid, account.gid, account.gid) != 0 ||
        setresuid(account.uid, account.uid, account.uid) != 0) {
      _exit(250);
    }
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 251;
  return WEXITSTATUS(status);
}

enum Outcome {
  kKeyedWithTheUsersMaterial = 0,
  kKeyedWithOtherMaterial = 1,
  kUnavailable = 2,
  kOtherResult = 3,
};

std::string Describe(int outcome) {
  switch (outcome) {
    case kKeyedWithTheUsersMaterial:
      return "keyed with the user's material";
    case kKeyedWithOtherMaterial:
      return "keyed with material someone else chose";
    case kUnavailable:
      return "ZAV_KEY_UNAVAILABLE";
    case kOtherResult:
      return "another result code";
    default:
      return "the child could not run (" + std::to_string(outcome) + ")";
  }
}

// What the library makes of the key file at path, read as account.
int ReadKey(const std::string& root, const Account& account, const std::string& path,
            const Materials& m) {
  return RunAs(root, account, [&] {
    if (setenv("ZAV_KEY_FILE", path.c_str(), 1) != 0) return 252;
    auto state = FreshState();
    uint32_t result = u32InitCipher(*state);
    if (result == ZAV_KEY_UNAVAILABLE) return static_cast<int>(kUnavailable);
    if (result != ZAV_OK) return static_cast<int>(kOtherResult);
    return static_cast<int>(SameContext(*state->context, m.users_keyed) ? kKeyedWithTheUsersMaterial
                                                                        : kKeyedWithOtherMaterial);
  });
}

class KeyPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make other users' files and to chroot";
  }
  TempDir root_;
  Materials materials_ = LoadMaterials();
};

// The directories of a machine's top: root's, searchable by all; /tmp sticky and writable by all.
std::vector<Node> MachineTop() {
  return {{"/etc", Node::kDirectory, 0755, kRoot, 0},
          {"/etc/zav", Node::kDirectory, 0755, kRoot, 0},
          {"/home", Node::kDirectory, 0755, kRoot, 0},
          {"/home/user", Node::kDirectory, 0750, kUser, kUser},
          {"/tmp", Node::kDirectory, 01777, kRoot, 0}};
}

std::vector<Node> With(std::vector<Node> nodes, const std::vector<Node>& more) {
  nodes.insert(nodes.end(), more.begin(), more.end());
  return nodes;
}

TEST_F(KeyPath, TheLayoutsInUseServeTheirUsers) {
  const struct {
    const char* name;
    std::vector<Node> nodes;
    std::string path;
    Account reader;
  } cases[] = {
      {"system-wide, read by a user",
       {{"/etc/zav/zav.key", Node::kUsersKey, 0644, kRoot, 0}},
       "/etc/zav/zav.key",
       kUserAccount},
      {"system-wide, read by root",
       {{"/etc/zav/zav.key", Node::kUsersKey, 0644, kRoot, 0}},
       "/etc/zav/zav.key",
       kRootAccount},
      {"packaged: root's, readable by the group of its readers",
       {{"/etc/zav/zav.key", Node::kUsersKey, 0640, kRoot, kShared}},
       "/etc/zav/zav.key",
       kUserAccount},
      {"system-wide, in a directory only a group may search",
       {{"/etc/zav/group", Node::kDirectory, 0750, kRoot, kShared},
        {"/etc/zav/group/zav.key", Node::kUsersKey, 0640, kRoot, kShared}},
       "/etc/zav/group/zav.key",
       kUserAccount},
      {"in the user's home",
       {{"/home/user/.zav", Node::kDirectory, 0700, kUser, kUser},
        {"/home/user/.zav/zav.key", Node::kUsersKey, 0600, kUser, kUser}},
       "/home/user/.zav/zav.key",
       kUserAccount},
      {"in the user's home, through the user's own links",
       {{"/home/user/.zav", Node::kDirectory, 0700, kUser, kUser},
        {"/home/user/.zav/zav.key", Node::kUsersKey, 0600, kUser, kUser},
        {"/home/user/current", Node::kLink, 0, kUser, kUser, ".zav"},
        {"/home/user/key", Node::kLink, 0, kUser, kUser, "/home/user/current/../.zav/zav.key"}},
       "/home/user/key",
       kUserAccount},
      {"beside the library in a build tree under the sticky /tmp",
       {{"/tmp/build", Node::kDirectory, 0755, kUser, kUser},
        {"/tmp/build/src", Node::kDirectory, 0755, kUser, kUser},
        {"/tmp/build/src/zav.key", Node::kUsersKey, 0600, kUser, kUser}},
       "/tmp/build/src/zav.key",
       kUserAccount},
      {"through the user's own link in the sticky /tmp",
       {{"/tmp/build", Node::kDirectory, 0755, kUser, kUser},
        {"/tmp/build/zav.key", Node::kUsersKey, 0600, kUser, kUser},
        {"/tmp/latest", Node::kLink, 0, kUser, kUser, "build"}},
       "/tmp/latest/zav.key",
       kUserAccount},
      {"root's own, directly under /",
       {{"/zav.key", Node::kUsersKey, 0600, kRoot, 0}},
       "/zav.key",
       kRootAccount},
      {"relative to the working directory /",
       {{"/zav.key", Node::kUsersKey, 0600, kRoot, 0}},
       "zav.key",
       kRootAccount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    Build(root.path(), With(MachineTop(), c.nodes), materials_);
    if (HasFatalFailure()) return;
    int outcome = ReadKey(root.path(), c.reader, c.path, materials_);
    EXPECT_EQ(outcome, kKeyedWithTheUsersMaterial) << Describe(outcome);
  }
}

// A shared group directory (set-group-ID, writable by the group) holds the user's private key
// directory. Another member renames it away and puts a link in its place to a directory that
// holds key material they chose (world-readable and root's, as a system-wide key is): the user's
// next container would be written under it. The group directory can be changed by others, so no
// key beneath it is trusted.
TEST_F(KeyPath, AGroupMemberCannotReplaceTheUsersKeyDirectoryWithALink) {
  Build(root_.path(),
        With(MachineTop(), {{"/etc/zav/zav.key", Node::kOthersKey, 0644, kRoot, 0},
                            {"/home/proj", Node::kDirectory, 02775, kUser, kShared},
                            {"/home/proj/keys", Node::kDirectory, 0700, kUser, kUser},
                            {"/home/proj/keys/zav.key", Node::kUsersKey, 0600, kUser, kUser}}),
        materials_);
  ASSERT_FALSE(HasFatalFailure());
  int moved = RunAs(root_.path(), kAttackerAccount, [] {
    return rename("/home/proj/keys", "/home/proj/old") == 0 &&
                   symlink("/etc/zav", "/home/proj/keys") == 0
               ? 0
               : 1;
  });
  ASSERT_EQ(moved, 0) << "the group member could not swap the directory";
  int outcome = ReadKey(root_.path(), kUserAccount, "/home/proj/keys/zav.key", materials_);
  EXPECT_EQ(outcome, kUnavailable) << Describe(outcome);
}

// In a directory that everybody may write, sticky or not, another user can create the name the
// user's key path goes through before the user does: a link of theirs is never followed.
TEST_F(KeyPath, AnotherUsersLinkInASharedDirectoryIsNotFollowed) {
  const struct {
    const char* name;
    mode_t shared_mode;
  } cases[] = {{"sticky, writable by all", 01777}, {"writable by the group", 0775}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    Build(root.path(),
          With(MachineTop(), {{"/etc/zav/zav.key", Node::kOthersKey, 0644, kRoot, 0},
                              {"/srv", Node::kDirectory, c.shared_mode, kRoot, kShared}}),
          materials_);
    if (HasFatalFailure()) return;
    int placed = RunAs(root.path(), kAttackerAccount,
                       [] { return symlink("/etc/zav", "/srv/keys") == 0 ? 0 : 1; });
    ASSERT_EQ(placed, 0) << "the other user could not place the link";
    int outcome = ReadKey(root.path(), kUserAccount, "/srv/keys/zav.key", materials_);
    EXPECT_EQ(outcome, kUnavailable) << Describe(outcome);
  }
}

// Every step counts, not only the last: each case breaks one rule at one step, above the key's
// own directory or through a link, and the key behind it is refused.
TEST_F(KeyPath, ARuleBrokenAtAnyStepRefusesTheKey) {
  const std::vector<Node> good = {{"/home/user/keys", Node::kDirectory, 0700, kUser, kUser},
                                  {"/home/user/keys/zav.key", Node::kUsersKey, 0600, kUser, kUser}};
  const struct {
    const char* name;
    std::vector<Node> nodes;
    std::string path;
  } cases[] = {
      {"a directory two steps up writable by its group",
       {{"/home/user/proj", Node::kDirectory, 0770, kUser, kShared},
        {"/home/user/proj/keys", Node::kDirectory, 0700, kUser, kUser},
        {"/home/user/proj/keys/zav.key", Node::kUsersKey, 0600, kUser, kUser}},
       "/home/user/proj/keys/zav.key"},
      {"a directory on the way owned by another user",
       {{"/home/other", Node::kDirectory, 0755, kAttacker, kAttacker},
        {"/home/other/keys", Node::kDirectory, 0755, kUser, kUser},
        {"/home/other/keys/zav.key", Node::kUsersKey, 0600, kUser, kUser}},
       "/home/other/keys/zav.key"},
      {"a sticky directory of another user",
       {{"/home/other", Node::kDirectory, 01777, kAttacker, kAttacker},
        {"/home/other/keys", Node::kDirectory, 0700, kUser, kUser},
        {"/home/other/keys/zav.key", Node::kUsersKey, 0600, kUser, kUser}},
       "/home/other/keys/zav.key"},
      {"the user's link into a directory two steps up writable by others",
       {{"/srv", Node::kDirectory, 0777, kRoot, 0},
        {"/srv/keys", Node::kDirectory, 0755, kUser, kUser},
        {"/srv/keys/zav.key", Node::kUsersKey, 0600, kUser, kUser},
        {"/home/user/key", Node::kLink, 0, kUser, kUser, "/srv/keys/zav.key"}},
       "/home/user/key"},
      {"root's link to another user's link",
       {{"/home/user/theirs", Node::kLink, 0, kAttacker, kAttacker, "keys"},
        {"/etc/zav/key", Node::kLink, 0, kRoot, 0, "/home/user/theirs/zav.key"}},
       "/etc/zav/key"},
      {"another user's link in a directory only its owner may write",
       {{"/home/user/theirs", Node::kLink, 0, kAttacker, kAttacker, "keys"}},
       "/home/user/theirs/zav.key"},
      {"a '..' that climbs into a directory writable by others",
       {{"/srv", Node::kDirectory, 0777, kRoot, 0},
        {"/srv/private", Node::kDirectory, 0700, kUser, kUser},
        {"/srv/zav.key", Node::kUsersKey, 0600, kUser, kUser}},
       "/srv/private/../zav.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    Build(root.path(), With(With(MachineTop(), good), c.nodes), materials_);
    if (HasFatalFailure()) return;
    int outcome = ReadKey(root.path(), kUserAccount, c.path, materials_);
    EXPECT_EQ(outcome, kUnavailable) << Describe(outcome);
  }
}

}  // namespace
}  // namespace zav::test
