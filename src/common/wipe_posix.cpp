// explicit_bzero is a barrier the compiler must honour, unlike memset before free.
#include <string.h>

#include "common/wipe.h"

namespace zav {

void SecureWipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace zav
