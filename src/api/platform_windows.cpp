// The api layer's platform side on Windows.
//
// Each thread's generator state in a TLS slot taken on first use. A slot reads zero in every
// thread until set, so it holds the state XOR the default seed. Should no slot be free, the
// threads share one process-wide state: the draws stay valid, only the per-thread sequences are
// lost.
#include <windows.h>

#include <cstdint>

#include "api/platform.h"
#include "api/unload.h"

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

// The entry point below tells an unload from the exit by itself.
void WatchForProcessExit() {}

}  // namespace zav

// The DLL's entry point. The loader says why a process detaches: lpReserved is null for
// FreeLibrary (the process goes on, so the secrets are wiped and released) and not null when the
// process is ending (other threads were stopped wherever they were, so nothing is touched).
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) zav::ReleaseAtUnload(zav::g_state);
  return TRUE;
}
