// Starting a child process from a test program on Windows, with the one passing failure of wine's
// process creation tried again.
#pragma once

#include <windows.h>

namespace zav::test {

// Calls create, which makes one CreateProcess call and returns its result, until that succeeds
// or fails with an error other than ERROR_INTERNAL_ERROR, three calls at most; GetLastError()
// afterwards is the last call's. Wine gives ERROR_INTERNAL_ERROR when the new process ended
// before its start-up was complete and without an exit status of its own (not one of the
// program's, not an exception's), as it now and then does on a heavily loaded machine: none of
// the program's code ran, so starting it again repeats nothing. Windows itself does not give that
// error for a program that can be started. A program that cannot start (missing, not an
// executable, refused) fails with another error and is never tried again.
template <typename Create>
BOOL CreateProcessRetried(Create create) {
  constexpr int kCalls = 3;
  constexpr DWORD kPauseMs = 50;
  BOOL created = FALSE;
  for (int call = 1; call <= kCalls; ++call) {
    created = create();
    if (created || GetLastError() != ERROR_INTERNAL_ERROR || call == kCalls) break;
    Sleep(kPauseMs * static_cast<DWORD>(call));
  }
  return created;
}

}  // namespace zav::test
