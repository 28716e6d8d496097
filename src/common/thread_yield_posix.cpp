// The scheduler's yield.
#include <sched.h>

#include "common/thread_yield.h"

namespace zav {

void YieldThread() { (void)sched_yield(); }

}  // namespace zav
