/*
 * Models the key handling on top of OpenSSL's Blowfish, so that a BlowfishContext can be checked
 * against it. Sign extension is folded into the key bytes first, which lets the unmodified
 * BF_set_key build the expected schedule. That schedule then decrypts the second half of the key
 * material into the content key.
 */
#include "reference_model.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>

namespace zav::test {
namespace {

// Ones in every bit above the byte that starts at bit `shift`.
uint32_t BitsAbove(int shift) { return shift + 8 >= 32 ? 0u : ~0u << (shift + 8); }

// Key-file words are little-endian: w0 is the least significant byte.
uint32_t WrappedWord(const uint8_t* w, WrappedAssembly assembly) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(w[i]) << (8 * i);
  if (assembly == WrappedAssembly::kSignExtended) {
    for (int i = 0; i < 4; ++i) {
      // Bytes w = 80 00 00 00 give 0x00000080, then 0xFFFFFF80; a high w[3] has no bits above it
      // and changes nothing.
      if (w[i] >= 0x80) word |= BitsAbove(8 * i);
    }
  }
  return word;
}

void RequireSize(const Bytes& bytes, std::size_t size) {
  if (bytes.size() != size) throw std::invalid_argument("unexpected key size");
}

std::string Hex32(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

}  // namespace

uint32_t SignedScheduleWord(const uint8_t bytes[4]) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word = word << 8 | bytes[i];
  for (int i = 0; i < 4; ++i) {
    // Bytes 01 02 80 04 give 0xFFFF8004: the 0x80 at shift 8 overwrites both bytes before it with
    // ones.
    if (bytes[i] >= 0x80) word |= BitsAbove(8 * (3 - i));
  }
  return word;
}

Bytes PublishedEquivalentKey(const Bytes& key) {
  RequireSize(key, kKeyBytes);
  Bytes equivalent(kKeyBytes);
  // 56 is a multiple of 4, so every schedule word, the wrapped-around ones included, is one of
  // these fourteen aligned groups.
  for (std::size_t group = 0; group < kKeyBytes; group += 4) {
    uint32_t word = SignedScheduleWord(&key[group]);
    // Stored most significant byte first, the order in which BF_set_key reads a word back.
    for (int i = 0; i < 4; ++i)
      equivalent[group + static_cast<std::size_t>(i)] = static_cast<uint8_t>(word >> (24 - 8 * i));
  }
  return equivalent;
}

BF_KEY PublishedSchedule(const Bytes& key) {
  RequireSize(key, kKeyBytes);
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
  return schedule;
}

BF_KEY ExpectedSchedule(const Bytes& key) { return PublishedSchedule(PublishedEquivalentKey(key)); }

Bytes ReferenceContentKey(const Bytes& material, WrappedAssembly assembly) {
  RequireSize(material, 2 * kKeyBytes);
  // The first 56 bytes are the key-encryption key, the other 56 the wrapped content key.
  // `assembly` affects only the wrapped words.
  Bytes kek(material.begin(), material.begin() + kKeyBytes);
  BF_KEY schedule = ExpectedSchedule(kek);
  Bytes content(kKeyBytes);
  for (std::size_t group = 0; group < kKeyBytes; group += 8) {
    const uint8_t* w = &material[kKeyBytes + group];
    BF_LONG data[2] = {WrappedWord(w, assembly), WrappedWord(w + 4, assembly)};
    // Decrypts in place, each of the seven blocks on its own, with no chaining.
    BF_decrypt(data, &schedule);
    for (std::size_t i = 0; i < 8; ++i) {
      // Back to little-endian bytes: i = 5 takes bits 8 to 15 of data[1].
      content[group + i] = static_cast<uint8_t>(data[i / 4] >> (8 * (i % 4)));
    }
  }
  return content;
}

::testing::AssertionResult SameSchedule(const BlowfishContext& ours, const BF_KEY& reference) {
  for (int i = 0; i < 18; ++i) {
    if (ours.p[i] != reference.P[i]) {
      return ::testing::AssertionFailure()
             << "P[" << i << "] is " << Hex32(ours.p[i]) << ", published " << Hex32(reference.P[i]);
    }
  }
  for (int box = 0; box < 4; ++box) {
    for (int i = 0; i < 256; ++i) {
      // OpenSSL keeps the four boxes end to end in one array, so entry 5 of box 2 is S[517].
      uint32_t theirs = reference.S[256 * box + i];
      if (ours.s[box][i] != theirs) {
        return ::testing::AssertionFailure()
               << "S" << box << "[" << i << "] is " << Hex32(ours.s[box][i]) << ", published "
               << Hex32(theirs);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameSchedule(const BlowfishContext& ours, const BlowfishContext& other) {
  BF_KEY reference;
  std::copy(std::begin(other.p), std::end(other.p), reference.P);
  for (int box = 0; box < 4; ++box) {
    std::copy(other.s[box], other.s[box] + 256, reference.S + 256 * box);
  }
  // A mismatch reports the words of `other` as "published" here too.
  return SameSchedule(ours, reference);
}

}  // namespace zav::test
