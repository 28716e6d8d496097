// keygen: new key material from the system's random source, in a file only its owner can read.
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

// --force: a new file beside path, renamed over it, so that the old key stays whole until the
// new one is on disk and the new file is private whatever the old one was.
int ReplaceKeyFile(const std::string& path, const unsigned char* key, std::size_t size) {
  std::string directory = DirectoryOf(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (int error = platform::FillRandom(random, sizeof random); error != 0) return error;
    char suffix[17];
    for (std::size_t i = 0; i < sizeof random; ++i) {
      std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    }
    std::string temporary = directory + "/.zav-key-" + suffix;
    int error = platform::WriteNewPrivateFile(temporary, key, size);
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
      error = ReplaceKeyFile(path, content, size);
    } else if ((error = platform::WriteNewPrivateFile(path, content, size)) == 0) {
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
