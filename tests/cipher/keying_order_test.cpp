// A state is marked keyed only once both key schedules are complete: a thread that finds it keyed
// goes straight to the context without the keying turn, so the mark must never come while the
// context still holds the key-encryption key's schedule or a half-made content key schedule.
//
// The keying thread is stopped twice by page faults, without any help from the library: once
// while it unwraps the content key (after the first schedule: the last group of the wrapped key
// lies on a page that cannot be read), and once at the first write of the second schedule (the
// context, a mapping of the test's own, is made read-only at the first stop). At both stops the
// state must not say keyed, and the keying turn must be held, so another thread waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "cipher/content_key.h"
#include "cipher_state.h"
#include "zav.h"

namespace zav::test {
namespace {

// What the fault handler saw, and what it needs; plain globals, since it runs in the signal.
struct Stops {
  uint8_t* material_page;  // the unreadable page that holds the last wrapped group
  uint8_t* context_pages;
  std::size_t context_bytes;
  CipherState* state;
  int reached;           // stops so far: 1 while unwrapping, 2 in the second schedule
  bool keyed_at[2];      // whether the state said keyed at each stop
  bool turn_held_at[2];  // whether the keying turn was held at each stop
  bool stray;            // a fault elsewhere: a real one
};
Stops g_stops;
struct sigaction g_previous;

void Observe(int stop) {
  g_stops.keyed_at[stop] = std::atomic_ref<bool>(g_stops.state->ready).load();
  g_stops.turn_held_at[stop] = std::atomic_ref<bool>(g_stops.state->keying).load();
  g_stops.reached = stop + 1;
}

void OnFault(int, siginfo_t* info, void*) {
  auto* address = static_cast<uint8_t*>(info->si_addr);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (g_stops.reached == 0 && address >= g_stops.material_page &&
      address < g_stops.material_page + page) {
    Observe(0);
    mprotect(g_stops.material_page, page, PROT_READ);
    mprotect(g_stops.context_pages, g_stops.context_bytes, PROT_READ);
    return;
  }
  if (g_stops.reached == 1 && address >= g_stops.context_pages &&
      address < g_stops.context_pages + g_stops.context_bytes) {
    Observe(1);
    mprotect(g_stops.context_pages, g_stops.context_bytes, PROT_READ | PROT_WRITE);
    return;
  }
  // Not one of ours: let the fault take its usual course when the instruction runs again.
  g_stops.stray = true;
  sigaction(SIGSEGV, &g_previous, nullptr);
}

void* Map(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

TEST(KeyingOrder, TheStateIsMarkedKeyedOnlyOnceBothSchedulesAreComplete) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  uint8_t material[kKeyMaterialBytes];
  for (std::size_t i = 0; i < sizeof material; ++i) material[i] = static_cast<uint8_t>(i * 37 + 5);
  auto expected = FreshState();
  ASSERT_EQ(u32InitCipherFromMaterial(*expected, material), ZAV_OK);

  // The material ends 8 bytes into its second page: the wrapped key's last group lies there.
  auto* material_pages = static_cast<uint8_t*>(Map(2 * page));
  ASSERT_NE(material_pages, nullptr);
  uint8_t* placed = material_pages + page - (kKeyMaterialBytes - 8);
  std::memcpy(placed, material, sizeof material);
  ASSERT_EQ(placed + kKeyMaterialBytes - 8, material_pages + page);
  // A context of the test's own, as a state whose earlier keying failed holds one.
  const std::size_t context_bytes = (sizeof(BlowfishContext) + page - 1) / page * page;
  auto* context_pages = static_cast<uint8_t*>(Map(context_bytes));
  ASSERT_NE(context_pages, nullptr);
  CipherState state{};
  state.context = reinterpret_cast<BlowfishContext*>(context_pages);

  g_stops = Stops{material_pages + page, context_pages, context_bytes, &state, 0, {}, {}, false};
  struct sigaction on_fault {};
  on_fault.sa_sigaction = OnFault;
  on_fault.sa_flags = SA_SIGINFO;
  sigemptyset(&on_fault.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &on_fault, &g_previous), 0);
  ASSERT_EQ(mprotect(material_pages + page, page, PROT_NONE), 0);

  uint32_t result = u32InitCipherFromMaterial(state, placed);

  sigaction(SIGSEGV, &g_previous, nullptr);
  EXPECT_FALSE(g_stops.stray);
  EXPECT_EQ(result, ZAV_OK);
  ASSERT_EQ(g_stops.reached, 2) << "the keying was not stopped at both points";
  EXPECT_FALSE(g_stops.keyed_at[0]) << "marked keyed while the content key was being unwrapped";
  EXPECT_FALSE(g_stops.keyed_at[1]) << "marked keyed before the content key was scheduled";
  EXPECT_TRUE(g_stops.turn_held_at[0]);
  EXPECT_TRUE(g_stops.turn_held_at[1]);
  EXPECT_TRUE(state.ready);
  EXPECT_TRUE(SameContext(*state.context, *expected->context));

  state.context = nullptr;  // the test's own mapping, not the library's secret memory
  munmap(context_pages, context_bytes);
  munmap(material_pages, 2 * page);
}

}  // namespace
}  // namespace zav::test
