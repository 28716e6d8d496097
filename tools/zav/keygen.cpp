// keygen: new key material from the kernel's random source, in a file only its owner can read.
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "commands.h"
#include "report.h"

namespace zav::cli {
namespace {

// A key-encryption key and the content key wrapped under it, 56 bytes each. Any 112 bytes
// unwrap to some content key, so random bytes are complete key material.
constexpr std::size_t kKeyMaterialBytes = 112;

bool FillRandom(unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The new name is durable only once its directory is on disk too. EINVAL: a file system that
// cannot sync a directory, where there is nothing more to do.
int SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return error;
}

// Writes the key to a new file at path, which must not exist (O_EXCL; a link is not followed).
// fchmod because the umask may have taken bits from 0600. Returns 0 or an errno.
int WriteNewKeyFile(const char* path, const unsigned char* key) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  errno = 0;
  int error = 0;
  if (fchmod(fd, 0600) != 0 || !WriteAll(fd, key, kKeyMaterialBytes) || fsync(fd) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) unlink(path);
  return error;
}


// --force: a new file beside path, renamed over it, so that the old key stays whole until the
// new one is on disk and the new file has mode 0600 whatever the old one had.
int ReplaceKeyFile(const std::string& path, const unsigned char* key) {
  std::string directory = DirectoryOf(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (!FillRandom(random, sizeof random)) return errno;
    char suffix[17];
    for (std::size_t i = 0; i < sizeof random; ++i) {
      std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    }
    std::string temporary = directory + "/.zav-key-" + suffix;
    int error = WriteNewKeyFile(temporary.c_str(), key);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    if (rename(temporary.c_str(), path.c_str()) != 0) {
      error = errno;
      unlink(temporary.c_str());
      return error;
    }
    // The rename is done: a failed sync is reported, the new key stays in place.
    return SyncDirectory(directory);
  }
  return EEXIST;
}

}  // namespace

int RunKeygen(const Arguments& arguments) {
  const std::string& path = arguments.operands[0];
  if (path == "-") return FailUsage("keygen", "key material is never written to standard output");
  unsigned char key[kKeyMaterialBytes];
  int error = FillRandom(key, sizeof key) ? 0 : errno;
  if (error == 0) {
    if (arguments.force) {
      error = ReplaceKeyFile(path, key);
    } else if ((error = WriteNewKeyFile(path.c_str(), key)) == 0) {
      error = SyncDirectory(DirectoryOf(path));
    }
  }
  explicit_bzero(key, sizeof key);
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
