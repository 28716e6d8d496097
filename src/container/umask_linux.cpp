// The process's umask: the kernel reports it in /proc. Where /proc cannot tell, umask() must be
// set to read it; 077 for that moment, so that a file another thread creates meanwhile is never
// looser than it asked.
#include "container/umask_linux.h"

#include <sys/stat.h>

#include "container/status_file_linux.h"

namespace zav {

unsigned CurrentUmask() {
  unsigned long long value = 0;
  if (ReadStatusField("/proc/self/status", "\nUmask:", 8, &value)) {
    return static_cast<unsigned>(value) & 0777;
  }
  mode_t saved = umask(077);
  umask(saved);
  return static_cast<unsigned>(saved) & 0777;
}

}  // namespace zav
