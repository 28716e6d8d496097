// Blowfish-ECB through the general cryptography libraries found at configure time, on the same
// buffers as ours. Each entry encrypts or decrypts `bytes` (a multiple of 8) from in to out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zav::bench {

class LibraryCipher {
 public:
  virtual ~LibraryCipher() = default;
  virtual void Encrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) = 0;
  virtual void Decrypt(const uint8_t* in, uint8_t* out, std::size_t bytes) = 0;
};

struct Library {
  const char* name;
  std::unique_ptr<LibraryCipher> (*make)(const uint8_t* key, std::size_t key_bytes);
};

// The libraries this build has, in a fixed order.
std::vector<Library> AvailableLibraries();
// The ones it was configured without, for the report.
std::vector<const char*> MissingLibraries();

}  // namespace zav::bench
