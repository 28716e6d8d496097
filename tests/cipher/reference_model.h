// An independent model of the key handling, built on the published Blowfish of OpenSSL: the signed
// assembly of schedule words and the unwrapping of the content key, written out the long way.
#pragma once

#include <openssl/blowfish.h>

#include <cstdint>

#include "cipher/blowfish.h"
#include "gtest/gtest.h"
#include "support/files.h"

namespace zav::test {

// The word four key bytes give when each byte is sign-extended as it is ORed in, computed as the
// plain big-endian word plus, for every byte of 0x80 or more, ones in all the bits above it.
uint32_t SignedScheduleWord(const uint8_t bytes[4]);

// The 56 bytes whose published (unsigned) assembly gives the same schedule words as `key` under
// the signed one. Equal to `key` when no byte needs it.
Bytes PublishedEquivalentKey(const Bytes& key);

// The published schedule of a 56-byte key.
BF_KEY PublishedSchedule(const Bytes& key);

// Our schedule of `key`, expected to equal the published schedule of PublishedEquivalentKey(key).
BF_KEY ExpectedSchedule(const Bytes& key);

enum class WrappedAssembly {
  kSignExtended,  // how the key file's words are read
  kPlain,         // plain little-endian words, for contrast
};

// The content key that 112 bytes of key material unwrap to, computed without our cipher code.
Bytes ReferenceContentKey(const Bytes& material, WrappedAssembly assembly);

// Compares a context with a published schedule, or with another context, word by word and names
// the first difference.
::testing::AssertionResult SameSchedule(const BlowfishContext& ours, const BF_KEY& reference);
::testing::AssertionResult SameSchedule(const BlowfishContext& ours, const BlowfishContext& other);

}  // namespace zav::test
