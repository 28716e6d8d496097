/*
 * Provides the ciphers, header bytes and directory checks the container tests share; a cipher that
 * cannot be keyed throws instead of coming back half made.
 */
#include "fixtures.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "container/format.h"
#include "zav.h"

namespace zav::test {

CipherState KeyedCipher(const Bytes& material) {
  if (material.size() != kKeyMaterialBytes) throw std::runtime_error("key material size");
  CipherState cipher{};
  if (u32InitCipherFromMaterial(cipher, material.data()) != ZAV_OK || !cipher.ready) {
    throw std::runtime_error("cannot key the cipher");
  }
  return cipher;
}

CipherState TestKeyCipher() { return KeyedCipher(ReadFile(ZAV_TEST_KEY)); }

Bytes Header(uint8_t mode, uint32_t length) {
  Bytes header(kMagic, kMagic + sizeof kMagic);
  header.push_back(mode);
  // Shifting the value, not copying its memory, fixes the order on any host: 258 (0x102) gives 02
  // 01 00 00.
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(length >> (8 * i)));
  return header;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

std::vector<std::string> TemporaryFiles(const std::string& directory) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(".zav-tmp-", 0) == 0) found.push_back(name);
  }
  return found;
}

int ModeBits(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so the bits are the target's; -1 can never be a masked mode.
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

}  // namespace zav::test
