// Writing to a pipe whose reader has gone raises SIGPIPE, and writing past RLIMIT_FSIZE raises
// SIGXFSZ; by default either ends the process. The library reports the failed write instead.
#pragma once

#include <signal.h>

#include <cstdint>

namespace zav {

// Blocks the two signals for the writing thread while it lives. A write raises its signal for the
// writing thread; one the host had pending for the same thread already has merged with it and is
// left alone; one pending for the whole process is a separate signal, and the thread's own is
// taken first.
class WriteSignalsHeld {
 public:
  WriteSignalsHeld();
  WriteSignalsHeld(const WriteSignalsHeld&) = delete;
  WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;
  ~WriteSignalsHeld();

  // After a write failed with error: discards the signal it raised, and only that one.
  void Discard(int error);

 private:
  sigset_t signals_;
  sigset_t saved_;
  sigset_t pending_before_;
  uint64_t thread_pending_before_ = 0;
  bool thread_pending_known_ = false;
  bool held_ = false;
};

}  // namespace zav
