// Gives the processor to another thread for a moment, through the platform's own call (the C++
// runtime's yield would link a threads library into the DLL).
#pragma once

namespace zav {

void YieldThread();

}  // namespace zav
