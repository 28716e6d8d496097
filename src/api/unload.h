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

}  // namespace zav
