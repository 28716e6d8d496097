// Unloading while the process goes on (FreeLibrary, dlclose): the library's secrets and memory
// are wiped and released first. At the process's exit nothing is done: the memory goes with the
// process, and another host thread may still be inside a call.
#pragma once

#include "api/state.h"

namespace zav {

// Wipes and releases the open content and the key schedule, leaves the state record as it was at
// load (all zero) and gives back the generators' thread storage. Called by the platform's unload
// entry only.
void ReleaseAtUnload(LibraryState& state);

// Called by every guarded call before its work, from which point the state may hold secrets.
// Where the platform's unload entry cannot tell an unload from the process's exit by itself, it
// starts watching for the exit here, once.
void WatchForProcessExit();

}  // namespace zav
