// keygen: new key material from the system's random source, in a file only its owner can read,
// or with --mode and --group its owner and one group (a key the hosts of several users share).
#include <cerrno>
#include <cstring>
#include <string>

#include "commands.h"
#include "container/output_file.h"
#include "file_formats.h"
#include "platform.h"
#include "reasons.h"
#include "report.h"
#include "zav.h"

namespace zav::cli {
namespace {

// Key material (kKeyMaterialBytes): a key-encryption key and the content key wrapped under it,
// 56 bytes each. Any 112 bytes unwrap to some content key, so random bytes are complete key
// material.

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

// The key file is written as the library writes its outputs (the same code, compiled into the
// tool): into a file with no name in the key's folder where the file system has them, made
// durable, and only then put in place under its name (without --force only while the name is
// free), with the folder synced after; so a process killed at any point leaves the old key or
// the complete new one. The new file has the access asked for (the owner's alone by default),
// whatever the old one had. Returns 0,
// or an errno value (EEXIST: something is at path and --force was not given); *durable tells
// whether the new name was confirmed on disk.
int WriteKeyFile(const std::string& path, const unsigned char* content, std::size_t size,
                 const platform::KeyFileAccess& access, bool force, bool* durable) {
  static_assert(platform::kNoGroup == kKeepGroup, "no group asked for is no group given");
  OutputFile output;
  OutputOptions options;
  options.replace = force;
  options.fixed_access = true;
  options.group = access.group;
  options.regular_only = true;
  errno = 0;
  uint32_t result = output.Open(path.c_str(), access.mode, options);
  if (result == ZAV_OK) result = output.Write(content, size);
  if (result == ZAV_OK) result = output.Commit();
  int error = errno;
  *durable = output.DurabilityConfirmed();
  if (result == ZAV_OK) return 0;
  if (output.RefusedExisting()) return EEXIST;
  if (result == ZAV_OUT_OF_MEMORY) return ENOMEM;
  return error != 0 ? error : EIO;
}

}  // namespace

int RunKeygen(const Arguments& arguments) {
  const std::string& path = arguments.operands[0];
  if (path == "-") return FailUsage("keygen", "key material is never written to standard output");
  platform::KeyFileAccess access;
  if (int status = TakeAccess(arguments, &access); status != 0) return status;
  // A device, FIFO, socket or directory is refused, --force or not: replacing /dev/null or a
  // directory with a key file is never what was meant. (Checked here for the message; the
  // writing refuses one that appears in between.)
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
  bool durable = true;
  bool write_failed = false;
  if (error == 0) {
    error = WriteKeyFile(path, content, size, access, arguments.force, &durable);
    write_failed = error != 0;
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
    // What a look at the path finds, the walk's rule first, where the key could not be written:
    // the errno the output code left may be a step's that was tried again another way (the walk
    // asks for a directory first, and a link is not one). Else the failed call's own error.
    std::string why = write_failed && error != ENOMEM ? WriteFailureReason(path) : "";
    Fail("keygen", path, why.empty() ? std::strerror(error) : why);
    return kExitFailure;
  }
  // In place: the run has succeeded, though the folder's sync could not confirm it.
  if (!durable) Fail("keygen", path, "in place, but its folder could not be synced to disk");
  return kExitSuccess;
}

}  // namespace zav::cli
