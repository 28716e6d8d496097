// The bulk kernels against the one-block path, the merged table's among them whatever this
// processor's cache; and when a bulk context builds the table.
#include <gtest/gtest.h>

#include <cstdint>

#include "bulk_kernels.h"
#include "cipher/blowfish_bulk.h"

namespace zav::test {
namespace {

TEST(BulkCipher, EveryKernelMatchesOneBlockAtATime) {
  for (const Kernel& kernel : LibraryKernels()) ExpectMatchesOneBlockAtATime(kernel);
}

TEST(BulkCipher, BuildsTheMergedTableOnlyWhenAskedOrForLongRuns) {
  BlowfishContext ctx{};
  EXPECT_FALSE(BulkCipher(ctx, 0).merged());
  EXPECT_FALSE(BulkCipher(ctx, (1u << 15) - 1).merged()) << "one block short of paying";
  EXPECT_TRUE(BulkCipher(ctx, 0, MergedTable::kAlways).merged());
}

}  // namespace
}  // namespace zav::test
