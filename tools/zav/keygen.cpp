// keygen: new key material from the system's random source, in a file only its owner can read,
// or with --mode and --group its owner and one group (a key the hosts of several users share).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "file_formats.h"
#include "platform.h"
#include "report.h"

namespace zav::cli {
namespace {

// Key material (kKeyMaterialBytes): a key-encryption key and the content key wrapped under it,
// 56 bytes each. Any 112 bytes unwrap to some content key, so random bytes are complete key
// material.

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.size();
  while (slash > 0 && !platform::IsSeparator(path[slash - 1])) --slash;
  if (slash == 0) return ".";
  return slash == 1 ? path.substr(0, 1) : path.substr(0, slash - 1);
}

// What is wrong with a key file's mode for the library or for its readers; "" when nothing is.
std::string ModeProblem(unsigned mode) {
  if ((mode & 0020) != 0) return "its group could write it, and the library refuses such a key";
  if ((mode & 0002) != 0) return "others could write it, and the library refuses such a key";
  if ((mode & 0007) != 0) {
    return "others could read it, and so decode every container (name the readers' group with "
           "--group instead)";
  }
  if ((mode & ~0640u) != 0 || (mode & 0400) == 0) {
    return "a key file's mode is 0600, 0640, 0400 or 0440 (read and write for its owner, read "
           "for its group)";
  }
  return "";
}

// The access --mode and --group ask for; 0 and *access set, or the usage exit status. --group
// alone gives that group read access (0640).
int TakeAccess(const Arguments& arguments, platform::KeyFileAccess* access) {
  if (arguments.mode.empty() && arguments.group.empty()) return 0;
  if (!platform::KeyFileAccessApplies()) {
    return FailUsage("keygen",
                     "--mode and --group set a key file's mode and group, which Windows does "
                     "not have: there the key file's access list names only its owner");
  }
  if (!arguments.mode.empty()) {
    const std::string& text = arguments.mode;
    unsigned mode = 0;
    bool octal = text.size() <= 4;
    for (char c : text) {
      if (c < '0' || c > '7') octal = false;
      mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    if (!octal) return FailUsage("keygen", "--mode " + text + ": not an octal mode such as 0640");
    if (std::string problem = ModeProblem(mode); !problem.empty()) {
      return FailUsage("keygen", "--mode " + text + ": " + problem);
    }
    access->mode = mode;
  } else {
    access->mode = 0640;
  }
  if (!arguments.group.empty()) {
    access->group = platform::FindGroup(arguments.group);
    if (access->group == platform::kNoGroup) {
      return FailUsage("keygen", "--group " + arguments.group + ": no such group");
    }
  }
  return 0;
}

// --force: a new file beside path, renamed over it, so that the old key stays whole until the
// new one is on disk and the new file is private whatever the old one was.
int ReplaceKeyFile(const std::string& path, const unsigned char* key, std::size_t size,
                   const platform::KeyFileAccess& access) {
  std::string directory = DirectoryOf(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (int error = platform::FillRandom(random, sizeof random); error != 0) return error;
    char suffix[17];
    for (std::size_t i = 0; i < sizeof random; ++i) {
      std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    }
    std::string temporary = directory + "/.zav-key-" + suffix;
    int error = platform::WriteNewPrivateFile(temporary, key, size, access);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    error = platform::MoveIntoPlace(temporary, path);
    if (error != 0) {
      platform::RemoveFile(temporary);
      return error;
    }
    // The rename is done: a failed sync is reported, the new key stays in place.
    return platform::SyncDirectory(directory);
  }
  return EEXIST;
}

}  // namespace

int RunKeygen(const Arguments& arguments) {
  const std::string& path = arguments.operands[0];
  if (path == "-") return FailUsage("keygen", "key material is never written to standard output");
  platform::KeyFileAccess access;
  if (int status = TakeAccess(arguments, &access); status != 0) return status;
  // A device, FIFO, socket or directory is refused, --force or not: replacing /dev/null or a
  // directory with a key file is never what was meant. (Checked before the write: something
  // made at PATH in between is met by the exclusive create, or replaced by --force's rename.)
  if (std::string kind = platform::NotARegularFile(path); !kind.empty()) {
    Fail("keygen", path, kind + "; key material is written only to a regular file");
    return kExitFailure;
  }
  unsigned char key[kKeyMaterialBytes];
  int error = platform::FillRandom(key, sizeof key);
  // With --protect the file holds the system's protected form of the key, never the key.
  std::string protected_key;
  std::string reason;
  if (error == 0 && !arguments.protect.empty()) {
    error = platform::ProtectKey(key, sizeof key, arguments.protect == "machine", &protected_key,
                                 &reason);
  }
  const auto* content =
      protected_key.empty() ? key : reinterpret_cast<const unsigned char*>(protected_key.data());
  std::size_t size = protected_key.empty() ? sizeof key : protected_key.size();
  if (error == 0) {
    if (arguments.force) {
      error = ReplaceKeyFile(path, content, size, access);
    } else if ((error = platform::WriteNewPrivateFile(path, content, size, access)) == 0) {
      error = platform::SyncDirectory(DirectoryOf(path));
    }
  }
  platform::WipeSecret(key, sizeof key);
  if (!reason.empty()) {
    Fail("keygen", path, reason);
    return kExitFailure;
  }
  if (error == EEXIST && !arguments.force) {
    Fail("keygen", path, "exists (use --force to replace it, which loses the containers it reads)");
    return kExitFailure;
  }
  if (error != 0) {
    Fail("keygen", path, strerror(error));
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace zav::cli
