// Blowfish over long runs of independent 8-byte blocks (electronic codebook), with several blocks
// in flight at once so that their table look-ups overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"

namespace zav {

// How the two 32-bit halves of a block lie in memory: left half first, then right, each either
// most or least significant byte first.
enum class HalfOrder : uint8_t { kMostSignificantFirst, kLeastSignificantFirst };

// Whether a bulk context builds the merged table: where it pays (the default), or whenever it
// can allocate it, which tests use to run the merged kernel on any processor.
enum class MergedTable : uint8_t { kWhereItPays, kAlways };

// Which kernel runs the whole groups of blocks: the processor's own where this build has one and
// the processor runs it (the default), or the portable one everywhere, which tests and the
// benchmark compare the processor's against. Tails shorter than a group always run portably.
enum class BulkKernel : uint8_t { kFastest, kPortable };

struct BulkTables;

// A keyed context prepared for bulk work. Where it can allocate 260 KiB it merges the first two
// S-box look-ups of every round into one look-up in a table of S0[h >> 8] + S1[h & 0xFF] over the
// top 16 bits of the round input, which saves a fifth of a round's arithmetic; where it cannot, it
// runs on the context's own tables. Either way every block comes out exactly as EncryptBlock and
// DecryptBlock give it. The table, and the copy of the context kept beside it (BulkTables), are
// derived from the key: they live in secret memory (common/secret_memory.h), wiped when the
// context goes.
// Holds a reference to ctx, which must outlive it and stay unchanged.
class BulkCipher {
 public:
  // The merged table costs about as much to build as 30,000 blocks save, so it is built only
  // when expected_blocks (the blocks this cipher will see in all) make up for it, and only where
  // the second-level cache is 512 KiB or more (or unknown); with kAlways, whenever it can be.
  BulkCipher(const BlowfishContext& ctx, std::size_t expected_blocks,
             MergedTable policy = MergedTable::kWhereItPays,
             BulkKernel kernel = BulkKernel::kFastest);
  BulkCipher(const BulkCipher&) = delete;
  BulkCipher& operator=(const BulkCipher&) = delete;
  ~BulkCipher();

  // Transforms `blocks` consecutive blocks of in into out; in and out may be the same buffer,
  // otherwise they must not overlap.
  void Encrypt(const uint8_t* in, HalfOrder in_order, uint8_t* out, HalfOrder out_order,
               std::size_t blocks) const;
  void Decrypt(const uint8_t* in, HalfOrder in_order, uint8_t* out, HalfOrder out_order,
               std::size_t blocks) const;

  bool merged() const { return tables_ != nullptr; }
  // Whether the processor's own kernel runs the whole groups.
  bool native() const { return native_; }

 private:
  const BlowfishContext& ctx_;
  BulkTables* tables_;  // a copy of ctx with the merged table beside it, or null
  bool native_;
};

}  // namespace zav
