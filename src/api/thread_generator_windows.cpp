// Each thread's generator state in a TLS slot taken on first use. A slot reads zero in every
// thread until set, so it holds the state XOR the default seed. Should no slot be free, the
// threads share one process-wide state: the draws stay valid, only the per-thread sequences are
// lost.
#include <windows.h>

#include <cstdint>

#include "api/thread_generator.h"

namespace zav {
namespace {

DWORD g_slot = TLS_OUT_OF_INDEXES;
bool g_slot_taken = false;  // a slot was asked for (and g_slot says whether one was given)
uint32_t g_shared_state = kDefaultSeed;

bool HaveSlot() {
  if (!g_slot_taken) {
    g_slot = TlsAlloc();
    g_slot_taken = true;
  }
  return g_slot != TLS_OUT_OF_INDEXES;
}

}  // namespace

uint32_t LoadGeneratorState() {
  if (!HaveSlot()) return g_shared_state;
  auto stored = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(g_slot)));
  return stored ^ kDefaultSeed;
}

void StoreGeneratorState(uint32_t state) {
  if (!HaveSlot()) {
    g_shared_state = state;
    return;
  }
  TlsSetValue(g_slot, reinterpret_cast<void*>(static_cast<uintptr_t>(state ^ kDefaultSeed)));
}

void ReleaseGeneratorStates() {
  if (g_slot != TLS_OUT_OF_INDEXES) TlsFree(g_slot);
  g_slot = TLS_OUT_OF_INDEXES;
  g_slot_taken = false;
}

}  // namespace zav
