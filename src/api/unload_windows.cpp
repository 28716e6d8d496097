// The DLL's entry point. The loader says why a process detaches: lpReserved is null for
// FreeLibrary (the process goes on, so the secrets are wiped and released) and not null when the
// process is ending (other threads were stopped wherever they were, so nothing is touched).
#include <windows.h>

#include "api/unload.h"

namespace zav {

void WatchForProcessExit() {}

}  // namespace zav

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) zav::ReleaseAtUnload(zav::g_state);
  return TRUE;
}
