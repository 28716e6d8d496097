// The export tests' program reaches the shared object, not the internals that the test support
// links too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "zav.h"

namespace {

TEST(ExportLevelTests, CallTheSharedLibrary) {
  // The test support links the static internals too; these tests must reach the shared object.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zav_u32GetPreToken), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_NE(std::strstr(info.dli_fname, "libzav.so"), nullptr) << info.dli_fname;
}

}  // namespace
