// The scheduler's yield.
#include <windows.h>

#include "cipher/thread_yield.h"

namespace zav {

void YieldThread() { (void)SwitchToThread(); }

}  // namespace zav
