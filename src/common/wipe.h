// The one wipe of secret bytes, which the optimiser may not drop.
#pragma once

#include <cstddef>

namespace zav {

void SecureWipe(void* data, std::size_t size);

}  // namespace zav
