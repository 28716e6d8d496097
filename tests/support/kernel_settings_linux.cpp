// Kernel settings from /proc/sys, opened for reading only.
#include <fstream>

#include "support/kernel_settings.h"

namespace zav::test {

int KernelSetting(const std::string& name) {
  std::ifstream setting("/proc/sys/" + name);
  int value = -1;
  if (!(setting >> value)) return -1;
  return value;
}

}  // namespace zav::test
