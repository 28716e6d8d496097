// Every allocation of every operation fails in turn, once or from then on: the call answers
// ZAV_OUT_OF_MEMORY, frees what it took, closes what it opened, leaves the output as it was, and
// the next call works. Run cold, the loop also covers loading the key (keyed once per process,
// so each attempt runs in a fresh child).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "reliability/fault_control.h"
#include "reliability/harness.h"
#include "support/vectors.h"
#include "zav.hpp"

namespace zav::reliability {
namespace {

// Far above what any operation allocates; reaching it means the loop never completed.
constexpr long kMaxAllocations = 200;

struct AllocCase {
  const char* name;
  bool cold;  // the cipher is not keyed yet, so the call loads the key first
  int repeat;
};

class AllocFailure : public SharedContentsTest<AllocCase> {};

// The key schedule's own pages: 18 + 4 x 256 words rounded up to whole pages, and a guard page.
std::size_t ScheduleMappingBytes() {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return ((18 + 4 * 256) * 4 + page - 1) / page * page + page;
}

// Registers the test key's two secrets (key-encryption key, unwrapped content key) with the shim.
void WatchKeySecrets() {
  static bool added = false;
  if (added) return;
  const test::VectorCase first = test::LoadVectors("containers.vec").at(0);
  const test::Bytes material = first.Hex("KeyMaterial");
  const test::Bytes content_key = first.Hex("ContentKey");
  zav_fault_secret_add(material.data(), 56);
  zav_fault_secret_add(content_key.data(), content_key.size());
  added = true;
}

TEST_P(AllocFailure, EveryAllocationFailureIsReportedAndUndone) {
  const AllocCase& c = GetParam();
  WatchKeySecrets();
  test::TempDir dir;
  long fault_points = 0;
  for (const Scenario& s : StandardScenarios(*contents_)) {
    if (c.cold && s.name == "open a plain file") continue;  // never keys the cipher
    SCOPED_TRACE(s.name);
    bool completed = false;
    for (long n = 1; n <= kMaxAllocations && !completed; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      Prepare(dir.path(), s);
      ChildReport report = RunInChild([&](ChildLog& log) {
        test::Host host;
        log.Check(host.Init() == ZAV_OK, "init");
        if (!c.cold) KeyCipher(host);
        const int descriptors = test::OpenDescriptorCount();
        zav_fault_secret_watch(1);
        uint32_t result = Perform(
            s, dir.path(), host, [&] { zav_fault_alloc_arm(n, c.repeat); },
            [] { zav_fault_alloc_disarm(); });
        zav_fault_secret_watch(0);
        log.result = result;
        log.injected = zav_fault_alloc_injected();
        log.Check(result == ZAV_OK || result == ZAV_OUT_OF_MEMORY,
                  "unexpected result " + Describe(result));
        log.Check(log.injected == 0 || result == ZAV_OUT_OF_MEMORY,
                  "an allocation failed, yet the call returned " + Describe(result));
        log.Check(zav_fault_secret_hits() == 0, "a freed block held key bytes");
        // Once keyed, the cipher keeps its schedule's pages for the life of the process, even
        // when a later step of the same call fails.
        long kept = c.cold ? zav_fault_alloc_outstanding_mappings(ScheduleMappingBytes()) : 0;
        log.Check(kept <= 1, std::to_string(kept) + " key schedules");
        if (result != ZAV_OK) {
          log.Check(zav_fault_alloc_outstanding() == kept,
                    std::to_string(zav_fault_alloc_outstanding() - kept) +
                        " blocks still held after a failed call");
        }
        log.Check(test::OpenDescriptorCount() == descriptors, "a descriptor was left open");
        CheckOutcome(log, s, dir.path(), host, result);  // releases an open file
        log.Check(zav_fault_alloc_outstanding() == kept,
                  std::to_string(zav_fault_alloc_outstanding() - kept) + " blocks leaked");
        CheckRetrySucceeds(log, s, dir.path(), host);
      });
      for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
      ASSERT_TRUE(report.completed);
      if (report.log.injected == 0) {
        completed = true;
        EXPECT_EQ(report.log.result, ZAV_OK) << Describe(report.log.result);
        EXPECT_GT(n, 1) << "the operation allocates nothing, so nothing was tried";
      } else {
        ++fault_points;
      }
    }
    EXPECT_TRUE(completed) << "still failing after " << kMaxAllocations << " allocations";
  }
  std::printf("%s: %ld allocation fault points tried\n", c.name, fault_points);
}

INSTANTIATE_TEST_SUITE_P(Modes, AllocFailure,
                         ::testing::Values(AllocCase{"WarmOnce", false, ZAV_FAULT_ONCE},
                                           AllocCase{"WarmFromNOn", false, ZAV_FAULT_FROM_N_ON},
                                           AllocCase{"ColdOnce", true, ZAV_FAULT_ONCE},
                                           AllocCase{"ColdFromNOn", true, ZAV_FAULT_FROM_N_ON}),
                         [](const auto& param) { return std::string(param.param.name); });

// The shim itself: a fault it injects reaches the caller, and a block kept is seen as a leak.
// Without this the loops above could pass against a shim that never fails anything.
TEST(AllocShim, FailsTheNthAllocationAndCountsWhatIsHeld) {
  // Called through volatile pointers, so the compiler cannot pair and drop the calls.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  zav_fault_alloc_arm(2, ZAV_FAULT_ONCE);
  void* first = allocate(16);
  void* second = allocate(16);
  void* third = allocate(16);
  zav_fault_alloc_disarm();
  long outstanding = zav_fault_alloc_outstanding();
  release(first);
  release(third);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(outstanding, 2);
  EXPECT_EQ(zav_fault_alloc_outstanding(), 0);
  EXPECT_EQ(zav_fault_alloc_injected(), 1);
}

TEST(AllocShim, NothrowNewFailsThroughTheShim) {
  zav_fault_alloc_arm(1, ZAV_FAULT_FROM_N_ON);
  int* block = new (std::nothrow) int[4];
  zav_fault_alloc_disarm();
  EXPECT_EQ(block, nullptr);
  delete[] block;
}

// zav::Session::read_line joins the pieces of a long line into the caller's string; when the
// string cannot grow, the call answers out_of_memory and leaves the string empty, with no part of
// the line in it, whether the first piece or a later one could not be added.
TEST(SessionAllocation, ALineThatCannotBeJoinedIsOutOfMemoryAndLeavesTheStringEmpty) {
  test::TempDir dir;
  const std::string plain = dir.File("plain.txt");
  test::WriteFile(plain, std::string(3 * zav::Session::kPieceBytes + 10, 'a') + "\nnext\n");
  for (long fail_at : {1L, 2L, 3L}) {
    SCOPED_TRACE("allocation " + std::to_string(fail_at));
    ChildReport report = RunInChild([&](ChildLog& log) {
      zav::Session session;
      log.Check(!session.status() && !session.open(plain), "cannot open the file");
      std::string line;
      zav_fault_alloc_arm(fail_at, ZAV_FAULT_FROM_N_ON);
      const std::error_code code = session.read_line(line);
      zav_fault_alloc_disarm();
      log.Check(code == zav::result::out_of_memory, "got " + code.message());
      log.Check(line.empty(),
                std::to_string(line.size()) + " bytes of the line left in the string");
    });
    for (const std::string& problem : report.log.problems) ADD_FAILURE() << problem;
    EXPECT_TRUE(report.completed);
  }
}

}  // namespace
}  // namespace zav::reliability
