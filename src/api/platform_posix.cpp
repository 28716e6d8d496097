// The api layer's platform side on POSIX.
//
// Each thread's generator state in a thread_local, which dlclose gives back with the object.
//
// The shared object's destructor runs both at dlclose and at the process's exit, and cannot tell
// which by itself. An exit handler registered from the library tells it: exit() runs the handlers
// before any destructor of a loaded object, while dlclose runs this destructor before the
// object's own handlers. So the destructor finds the mark set only at exit. Until the first
// guarded call the state holds nothing, so there is nothing to wipe and no handler is needed.
#include <cstdlib>

#include "api/platform.h"
#include "api/unload.h"

namespace zav {
namespace {

thread_local uint32_t generator_state = kDefaultSeed;

// Both zero at load; reset with the rest of the object when it is loaded again.
bool g_watching = false;
bool g_exiting = false;

void MarkExiting() { g_exiting = true; }

// Runs at dlclose and at exit, after the library's last call.
__attribute__((destructor)) void ReleaseAtDlclose() {
  // Not watching: either nothing was ever held, or the handler could not be registered and an
  // exit cannot be told apart; then nothing is done, as at exit.
  if (g_watching && !g_exiting) ReleaseAtUnload(g_state);
}

}  // namespace

uint32_t LoadGeneratorState() { return generator_state; }
void StoreGeneratorState(uint32_t state) { generator_state = state; }
void ReleaseGeneratorStates() {}

void WatchForProcessExit() {
  if (g_watching) return;
  // atexit fails only when the C library cannot allocate an entry: then the destructor stays idle.
  g_watching = std::atexit(MarkExiting) == 0;
}

}  // namespace zav
