// Holding back the signals a failed write raises, and taking back only the one it raised.
#include "container/write_signals_linux.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

#include "container/status_file_linux.h"

namespace zav {
namespace {

// The signals pending for this thread alone (not for the whole process): bit n - 1 stands for
// signal n. False when it cannot tell.
bool ThreadPendingSignals(uint64_t* mask) {
  unsigned long long value = 0;
  if (!ReadStatusField("/proc/thread-self/status", "\nSigPnd:", 16, &value)) return false;
  *mask = value;
  return true;
}

bool PendingForThread(uint64_t mask, int signal) { return (mask >> (signal - 1) & 1) != 0; }

}  // namespace

WriteSignalsHeld::WriteSignalsHeld() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGPIPE);
  sigaddset(&signals_, SIGXFSZ);
  held_ = pthread_sigmask(SIG_BLOCK, &signals_, &saved_) == 0;
  sigemptyset(&pending_before_);
  if (held_) sigpending(&pending_before_);
  if (sigismember(&pending_before_, SIGPIPE) == 1 || sigismember(&pending_before_, SIGXFSZ) == 1) {
    thread_pending_known_ = ThreadPendingSignals(&thread_pending_before_);
  }
}

WriteSignalsHeld::~WriteSignalsHeld() {
  if (held_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void WriteSignalsHeld::Discard(int error) {
  int raised = error == EPIPE ? SIGPIPE : error == EFBIG ? SIGXFSZ : 0;
  if (!held_ || raised == 0) return;
  if (sigismember(&pending_before_, raised) == 1) {
    // Pending for the thread before, or unknown where: ours merged with the host's.
    if (!thread_pending_known_ || PendingForThread(thread_pending_before_, raised)) return;
    uint64_t now = 0;
    if (!ThreadPendingSignals(&now) || !PendingForThread(now, raised)) return;
  } else {
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, raised) != 1) return;
  }
  sigset_t just_that;
  sigemptyset(&just_that);
  sigaddset(&just_that, raised);
  const timespec no_wait = {0, 0};
  while (sigtimedwait(&just_that, nullptr, &no_wait) < 0 && errno == EINTR) {
  }
}

}  // namespace zav
