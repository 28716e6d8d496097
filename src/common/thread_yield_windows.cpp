// The scheduler's yield.
#include <windows.h>

#include "common/thread_yield.h"

namespace zav {

void YieldThread() { (void)SwitchToThread(); }

}  // namespace zav
