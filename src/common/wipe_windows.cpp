// SecureZeroMemory writes through a volatile pointer, so the optimiser keeps it before a free.
#include <windows.h>

#include "common/wipe.h"

namespace zav {

void SecureWipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) SecureZeroMemory(data, size);
}

}  // namespace zav
