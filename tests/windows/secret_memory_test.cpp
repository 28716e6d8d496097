// Secret memory on Windows: committed pages of their own that end at an inaccessible guard page,
// locked when they fit the working set, and returned whole to the system.
#include "common/secret_memory.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>

namespace zav::test {
namespace {

MEMORY_BASIC_INFORMATION Query(const void* address) {
  MEMORY_BASIC_INFORMATION info = {};
  EXPECT_EQ(VirtualQuery(address, &info, sizeof info), sizeof info);
  return info;
}

TEST(WindowsSecretMemory, BlockEndsAtAGuardPageAndIsLockedAndReleasedWhole) {
  for (std::size_t size :
       {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    uint8_t* block = AllocateSecret(size);
    ASSERT_NE(block, nullptr);
    std::size_t bytes = SecretFootprint(size);
    uint8_t* pages = block + size - bytes;
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "zeroed";
    std::memset(block, 0xA5, size);
    MEMORY_BASIC_INFORMATION inside = Query(block);
    EXPECT_EQ(inside.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(inside.Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(inside.AllocationBase, pages);
    MEMORY_BASIC_INFORMATION guard = Query(block + size);
    EXPECT_EQ(guard.Protect, static_cast<DWORD>(PAGE_NOACCESS)) << "the page after the block";
    EXPECT_EQ(guard.AllocationBase, pages);
    // Windows unlocks only pages that are locked (wine accepts either); locked again at once.
    EXPECT_TRUE(VirtualUnlock(pages, bytes)) << GetLastError();
    EXPECT_TRUE(VirtualLock(pages, bytes));
    ReleaseSecret(block, size);
    EXPECT_EQ(Query(pages).State, static_cast<DWORD>(MEM_FREE));
  }
}

}  // namespace
}  // namespace zav::test
