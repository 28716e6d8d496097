// Architectures without a kernel of their own: every block goes through the portable kernel.
#include "cipher/blowfish_bulk_native.h"

namespace zav {

bool NativeKernelAvailable() { return false; }

std::size_t NativeEncrypt(const BlowfishContext&, const BulkTables*, const uint8_t*, HalfOrder,
                          uint8_t*, HalfOrder, std::size_t) {
  return 0;
}

std::size_t NativeDecrypt(const BlowfishContext&, const BulkTables*, const uint8_t*, HalfOrder,
                          uint8_t*, HalfOrder, std::size_t) {
  return 0;
}

}  // namespace zav
