// Helpers for the container tests: a cipher keyed from key material, small container fixtures.
#pragma once

#include <cstdint>
#include <string>

#include "cipher/content_key.h"
#include "support/files.h"

namespace zav::test {

// A fresh cipher state keyed from the given 112 bytes of key material.
CipherState KeyedCipher(const Bytes& material);
// A fresh cipher state keyed from the test key file (the key material that ZAV_KEY_FILE names).
CipherState TestKeyCipher();

// The 12 header bytes: magic, mode, length least significant byte first.
Bytes Header(uint8_t mode, uint32_t length);
Bytes Concat(const Bytes& a, const Bytes& b);

// Names in the directory that look like the writer's temporary files.
std::vector<std::string> TemporaryFiles(const std::string& directory);
inline std::vector<std::string> TemporaryFiles(const TempDir& dir) {
  return TemporaryFiles(dir.path());
}

// Mode bits (07777) of the file the path names, or -1.
int ModeBits(const std::string& path);

}  // namespace zav::test
