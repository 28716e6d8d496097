// The kernel's settings under /proc/sys, read only: they are the whole machine's, so a test
// reads what they are and never changes them (tests/source/machine_settings.py keeps it so).
#pragma once

#include <string>

namespace zav::test {

// The number the setting name ("fs/protected_symlinks") holds, or -1 when it cannot be read.
int KernelSetting(const std::string& name);

}  // namespace zav::test
