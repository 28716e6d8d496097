// The bulk kernels against the one-block path, the merged table's among them whatever this
// processor's cache; the processor's own kernel against the portable one; and when a bulk context
// builds the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "bulk_kernels.h"
#include "cipher/blowfish_bulk.h"
#include "cipher/blowfish_bulk_native.h"

namespace zav::test {
namespace {

TEST(BulkCipher, EveryKernelMatchesOneBlockAtATime) {
  for (const Kernel& kernel : LibraryKernels()) ExpectMatchesOneBlockAtATime(kernel);
}

// The processor's kernel runs whole groups and leaves the rest to the portable one, which is the
// reference here: every block count from 0 to 300 (every remainder after the groups, many times
// over), input and output at each of the 64 pairs of offsets within 8 bytes in turn, and in
// place; both directions, both tables, all four pairs of half orders; nothing written past the
// last block.
TEST(BulkCipher, ProcessorKernelMatchesThePortableKernel) {
  constexpr HalfOrder kOrders[] = {HalfOrder::kMostSignificantFirst,
                                   HalfOrder::kLeastSignificantFirst};
  std::mt19937 random(20261225);
  BlowfishContext ctx;
  RandomKey(random, ctx);
  for (MergedTable table : {MergedTable::kWhereItPays, MergedTable::kAlways}) {
    const BulkCipher fastest(ctx, 0, table);
    const BulkCipher portable(ctx, 0, table, BulkKernel::kPortable);
    ASSERT_EQ(fastest.merged(), table == MergedTable::kAlways);
    ASSERT_EQ(portable.merged(), fastest.merged());
    ASSERT_EQ(fastest.native(), NativeKernelAvailable());
    ASSERT_FALSE(portable.native());
    for (HalfOrder in_order : kOrders) {
      for (HalfOrder out_order : kOrders) {
        for (bool encrypt : {true, false}) {
          auto run = [&](const BulkCipher& bulk, const uint8_t* in, uint8_t* out, std::size_t n) {
            encrypt ? bulk.Encrypt(in, in_order, out, out_order, n)
                    : bulk.Decrypt(in, in_order, out, out_order, n);
          };
          for (std::size_t blocks = 0; blocks <= 300; ++blocks) {
            const std::size_t in_offset = blocks % 8;
            const std::size_t out_offset = blocks / 8 % 8;
            const std::size_t bytes = 8 * blocks;
            Bytes input(in_offset + bytes + 8);
            for (auto& byte : input) byte = static_cast<uint8_t>(random());
            Bytes expected(out_offset + bytes + 8, 0xA5);
            Bytes actual = expected;
            run(portable, input.data() + in_offset, expected.data() + out_offset, blocks);
            run(fastest, input.data() + in_offset, actual.data() + out_offset, blocks);
            ASSERT_EQ(actual, expected)
                << "blocks " << blocks << (encrypt ? " encrypting" : " decrypting")
                << (fastest.merged() ? " on the merged table" : "");
            for (std::size_t i = out_offset + bytes; i < actual.size(); ++i) {
              ASSERT_EQ(actual[i], 0xA5) << "written past the last block, blocks " << blocks;
            }
            Bytes in_place = input;
            run(fastest, in_place.data() + in_offset, in_place.data() + in_offset, blocks);
            ASSERT_TRUE(std::equal(in_place.begin() + static_cast<long>(in_offset),
                                   in_place.end() - 8,
                                   expected.begin() + static_cast<long>(out_offset)))
                << "in place, blocks " << blocks;
          }
        }
      }
    }
  }
}

// The build compiles the processor's kernel for x86-64 (Linux and Windows alike), and every
// x86-64 processor runs it: a build that silently fell back to the portable kernel fails here.
TEST(BulkCipher, ProcessorKernelIsTheOneTheBuildChose) {
  EXPECT_EQ(NativeKernelAvailable(), ZAV_NATIVE_BULK_KERNEL == 1);
  BlowfishContext ctx{};
  EXPECT_EQ(BulkCipher(ctx, 0).native(), ZAV_NATIVE_BULK_KERNEL == 1);
  EXPECT_FALSE(BulkCipher(ctx, 0, MergedTable::kWhereItPays, BulkKernel::kPortable).native());
}

TEST(BulkCipher, BuildsTheMergedTableOnlyWhenAskedOrForLongRuns) {
  BlowfishContext ctx{};
  EXPECT_FALSE(BulkCipher(ctx, 0).merged());
  EXPECT_FALSE(BulkCipher(ctx, (1u << 15) - 1).merged()) << "one block short of paying";
  EXPECT_TRUE(BulkCipher(ctx, 0, MergedTable::kAlways).merged());
}

}  // namespace
}  // namespace zav::test
