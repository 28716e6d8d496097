// The scheduler's yield.
#include <sched.h>

#include "cipher/thread_yield.h"

namespace zav {

void YieldThread() { (void)sched_yield(); }

}  // namespace zav
