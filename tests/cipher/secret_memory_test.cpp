// Secret memory as the kernel sees it (/proc/self/smaps: "dd" for kept out of core dumps, "lo" for
// locked), and what every release leaves in the pages it hands back: the heap fault shim searches
// each unmapped range, and each freed block, for the registered secrets.
#include "common/secret_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/encode_decode.h"
#include "api/open_file.h"
#include "cipher/blowfish_bulk.h"
#include "cipher/content_key.h"
#include "cipher_state.h"
#include "container/codec.h"
#include "container/content_memory.h"
#include "fault_control.h"
#include "support/files.h"
#include "support/process_memory.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav::test {
namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

struct Mapping {
  std::string perms;
  std::string flags;  // the VmFlags line
  bool Has(const char* flag) const {
    return flags.find(std::string(" ") + flag) != std::string::npos;
  }
};

// The mapping that holds address, as /proc/self/smaps describes it; empty perms when none does.
Mapping MappingAt(const void* address) {
  auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  Mapping found;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, perms) == 3 &&
        line.find('-') < line.find(' ')) {
      if (inside) break;
      inside = at >= start && at < end;
      if (inside) found.perms = perms;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      found.flags = line;
    }
  }
  return found;
}

// Sets the soft RLIMIT_MEMLOCK for the life of the object.
class LockLimit {
 public:
  explicit LockLimit(rlim_t soft) {
    getrlimit(RLIMIT_MEMLOCK, &saved_);
    struct rlimit wanted = saved_;
    wanted.rlim_cur = soft < saved_.rlim_max ? soft : saved_.rlim_max;
    set_ = setrlimit(RLIMIT_MEMLOCK, &wanted) == 0 && wanted.rlim_cur == soft;
  }
  ~LockLimit() { setrlimit(RLIMIT_MEMLOCK, &saved_); }
  bool set() const { return set_; }

 private:
  struct rlimit saved_;
  bool set_ = false;
};

// Where the system does not show a mapping kept out of core dumps, the rest is checked and the
// test is reported skipped for that.
TEST(SecretMemory, BlocksAreZeroedOutOfCoreDumpsAndEndAtAGuardPage) {
  const std::string no_dump_flag = WhyDumpExclusionIsNotShown();
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8}, kPage - 1, kPage,
                           kPage + 1, std::size_t{256} << 10, (std::size_t{5} << 20) + 3}) {
    SCOPED_TRACE(size);
    uint8_t* block = AllocateSecret(size);
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
    std::memset(block, 0x5A, size);
    // Whatever the size, the first byte past the block is the first of an inaccessible page.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block + size) % kPage, 0u);
    EXPECT_EQ(MappingAt(block + size).perms, "---p");
    if (size != 0) {
      for (const uint8_t* page : {block, block + size - 1}) {
        Mapping m = MappingAt(page);
        EXPECT_EQ(m.perms, "rw-p");
        if (no_dump_flag.empty()) {
          EXPECT_TRUE(m.Has("dd")) << m.flags;
        }
      }
    }
    ReleaseSecret(block, size);
    EXPECT_EQ(MappingAt(block + size).perms, "") << "the guard page is released too";
  }
  if (!no_dump_flag.empty())
    GTEST_SKIP() << "exclusion from core dumps not checked: " << no_dump_flag;
}

TEST(SecretMemory, IsLockedOnlyWhereTheBlockFitsTheLockLimit) {
  struct Case {
    const char* name;
    std::size_t size;
    rlim_t limit;  // the soft limit while the block is allocated
    bool locked;
  };
  const std::string no_dump_flag = WhyDumpExclusionIsNotShown();
  const std::size_t block = 3 * kPage;
  const Case cases[] = {
      {"limit above the block", block, 4 * kPage, true},
      {"limit exactly the block", block, 3 * kPage, true},
      {"limit one page short", block, 2 * kPage, false},
      {"no locking at all", block, 0, false},
      {"no limit", block, RLIM_INFINITY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockLimit limit(c.limit);
    if (!limit.set()) {
      std::printf("note: cannot set RLIMIT_MEMLOCK to %s here; row skipped\n", c.name);
      continue;
    }
    uint8_t* secret = AllocateSecret(c.size);
    ASSERT_NE(secret, nullptr) << "a refused lock is not a failure";
    Mapping m = MappingAt(secret);
    EXPECT_EQ(m.Has("lo"), c.locked) << m.flags;
    if (no_dump_flag.empty()) {
      EXPECT_TRUE(m.Has("dd")) << m.flags;
    }
    ReleaseSecret(secret, c.size);
  }
  if (!no_dump_flag.empty())
    GTEST_SKIP() << "exclusion from core dumps not checked: " << no_dump_flag;
}

TEST(SecretMemory, AFailedMappingGivesNull) {
  zav_fault_alloc_arm(1, ZAV_FAULT_ONCE);
  uint8_t* block = AllocateSecret(100);
  zav_fault_alloc_disarm();
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(zav_fault_alloc_injected(), 1);
}

// ---- what releases leave behind ----

// Eight-byte groups that occur nowhere else, as plaintext, and the secrets the shim looks for.
const Bytes& Marker() {
  static const Bytes marker = [] {
    Bytes m(64);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(0xC3 ^ (i * 29 + 7));
    zav_fault_secret_add(m.data(), m.size());
    return m;
  }();
  return marker;
}

// The shim searches an unmapped range by copying it with process_vm_readv: where that cannot be
// done, a release that left a secret would go unseen.
std::string WhyReleasesCannotBeSearched() {
  std::string why = WhyProcessMemoryCannotBeCopied();
  return why.empty() ? why : "the shim cannot search released mappings: " + why;
}

// Runs release while the shim watches, and gives the number of released ranges that held a
// registered secret.
long SecretsReleasedBy(const std::function<void()>& release) {
  zav_fault_secret_watch(1);
  release();
  zav_fault_secret_watch(0);
  return zav_fault_secret_hits();
}

TEST(ReleasedMemory, TheShimFindsASecretInAnUnwipedMapping) {
  if (std::string why = WhyReleasesCannotBeSearched(); !why.empty()) GTEST_SKIP() << why;
  const Bytes& marker = Marker();
  uint8_t* block = AllocateSecret(3 * kPage);
  ASSERT_NE(block, nullptr);
  std::memcpy(block + kPage + 5, marker.data() + 24, 8);
  // Unmapped as ReleaseSecret would, but without its wipe.
  EXPECT_EQ(SecretsReleasedBy([&] { munmap(block, 4 * kPage); }), 1);
}

TEST(ReleasedMemory, ReleaseSecretWipesTheWholeBlock) {
  if (std::string why = WhyReleasesCannotBeSearched(); !why.empty()) GTEST_SKIP() << why;
  const Bytes& marker = Marker();
  for (std::size_t size : {std::size_t{64}, kPage + 64, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    uint8_t* block = AllocateSecret(size);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, marker.data(), 64);
    std::memcpy(block + size - 64, marker.data(), 64);
    EXPECT_EQ(SecretsReleasedBy([&] { ReleaseSecret(block, size); }), 0);
  }
}

// The merged table is only built for long runs where the cache suits it; kAlways builds it here.
TEST(ReleasedMemory, TheMergedTableIsWipedWhenTheBulkContextGoes) {
  if (std::string why = WhyReleasesCannotBeSearched(); !why.empty()) GTEST_SKIP() << why;
  auto state = FreshState();
  ASSERT_EQ(u32InitCipher(*state), ZAV_OK);
  const BlowfishContext& keyed = *state->context;
  // The start of the table: S0[h >> 8] + S1[h & 0xFF] for the first sixteen h.
  uint32_t merged[16];
  for (uint32_t h = 0; h < 16; ++h) merged[h] = keyed.s[0][h >> 8] + keyed.s[1][h & 0xFF];
  zav_fault_secret_add(reinterpret_cast<const uint8_t*>(merged), sizeof merged);
  auto* bulk = new BulkCipher(keyed, 0, MergedTable::kAlways);
  ASSERT_TRUE(bulk->merged());
  EXPECT_EQ(SecretsReleasedBy([&] { delete bulk; }), 0);
}

TEST(ReleasedMemory, TheKeyScheduleIsWipedWhenReleased) {
  if (std::string why = WhyReleasesCannotBeSearched(); !why.empty()) GTEST_SKIP() << why;
  auto state = FreshState();
  ASSERT_EQ(u32InitCipher(*state), ZAV_OK);
  uint32_t p[18];
  std::memcpy(p, state->context->p, sizeof p);
  zav_fault_secret_add(reinterpret_cast<const uint8_t*>(p), sizeof p);
  EXPECT_EQ(SecretsReleasedBy([&] { ReleaseCipher(*state); }), 0);
  EXPECT_EQ(state->context, nullptr);
  EXPECT_FALSE(state->ready);
}

class ContentRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(u32InitCipher(*cipher_), ZAV_OK);
    // The marker at the start, in the middle and in the partial last block.
    plain_ = Marker();
    plain_.insert(plain_.end(), 1000, 'x');
    plain_.insert(plain_.end(), Marker().begin(), Marker().end());
    plain_.insert(plain_.end(), 3, 'y');
    WriteFile(plain_path_, plain_);
    ASSERT_EQ(u32EncodeFile(*cipher_, plain_path_.c_str(), container_path_.c_str()), ZAV_OK);
    Bytes container = ReadFile(container_path_);
    container.resize(container.size() - 8);  // the last block is missing
    WriteFile(truncated_path_, container);
  }

  OwnedState cipher_ = FreshState();
  TempDir dir_;
  Bytes plain_;
  std::string plain_path_ = dir_.File("plain");
  std::string container_path_ = dir_.File("plain.zav");
  std::string truncated_path_ = dir_.File("truncated.zav");
  std::string output_path_ = dir_.File("output");
};

TEST_F(ContentRelease, NoReleasedBufferHoldsThePlaintext) {
  if (std::string why = WhyReleasesCannotBeSearched(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    std::function<void()> operation;
  };
  OpenFileState open{};
  CipherState& cipher = *cipher_;
  const Case cases[] = {
      {"release an opened plain file",
       [&] {
         ASSERT_EQ(u32OpenFile(open, cipher, plain_path_.c_str()), ZAV_OK);
         FreeOpenFile(open);
       }},
      {"release an opened container",
       [&] {
         ASSERT_EQ(u32OpenFile(open, cipher, container_path_.c_str()), ZAV_OK);
         FreeOpenFile(open);
       }},
      {"open another file over an open one",
       [&] {
         ASSERT_EQ(u32OpenFile(open, cipher, container_path_.c_str()), ZAV_OK);
         ASSERT_EQ(u32OpenFile(open, cipher, output_path_.c_str()), ZAV_READ_FAILED);
       }},
      {"decode a truncated container",
       [&] {
         uint8_t* data = nullptr;
         uint32_t length = 0;
         ASSERT_EQ(u32DecodeFromFile(*cipher.context, truncated_path_.c_str(), &data, &length),
                   ZAV_TRUNCATED);
       }},
      {"encode a file",
       [&] {
         ASSERT_EQ(u32EncodeFile(cipher, plain_path_.c_str(), output_path_.c_str()), ZAV_OK);
       }},
      {"decode a file",
       [&] {
         ASSERT_EQ(u32DecodeFile(cipher, container_path_.c_str(), output_path_.c_str()), ZAV_OK);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(output_path_.c_str());
    EXPECT_EQ(SecretsReleasedBy(c.operation), 0);
  }
}

TEST(KeyScheduleMemory, IsAllocatedOnTheFirstKeyingAndKeptOutOfCoreDumps) {
  auto state = FreshState();
  EXPECT_EQ(state->context, nullptr);
  ASSERT_EQ(u32InitCipher(*state), ZAV_OK);
  ASSERT_NE(state->context, nullptr);
  Mapping m = MappingAt(state->context);
  const std::string no_dump_flag = WhyDumpExclusionIsNotShown();
  if (no_dump_flag.empty()) {
    EXPECT_TRUE(m.Has("dd")) << m.flags;
  }
  // Keying again keeps the same pages.
  BlowfishContext* first = state->context;
  EXPECT_EQ(u32InitCipher(*state), ZAV_OK);
  EXPECT_EQ(state->context, first);
  if (!no_dump_flag.empty())
    GTEST_SKIP() << "exclusion from core dumps not checked: " << no_dump_flag;
}

TEST(KeyScheduleMemory, AFailedAllocationIsOutOfMemoryAndTheNextCallStartsOver) {
  auto state = FreshState();
  Bytes material = ReadFile(ZAV_TEST_KEY);
  ASSERT_EQ(material.size(), kKeyMaterialBytes);
  // The schedule's pages are the first allocation of the first keying.
  zav_fault_alloc_arm(1, ZAV_FAULT_ONCE);
  uint32_t result = u32InitCipherFromMaterial(*state, material.data());
  zav_fault_alloc_disarm();
  EXPECT_EQ(result, ZAV_OUT_OF_MEMORY);
  EXPECT_EQ(zav_fault_alloc_injected(), 1);
  EXPECT_FALSE(state->ready);
  EXPECT_EQ(state->context, nullptr);
  EXPECT_EQ(u32InitCipherFromMaterial(*state, material.data()), ZAV_OK);
  EXPECT_TRUE(state->ready);
}

}  // namespace
}  // namespace zav::test
