// Numbers the kernel reports in /proc status files.
#pragma once

namespace zav {

// The number after field ("\nName:") in a /proc status file, read with one fixed buffer, in the
// given base. False when the file or the field cannot be read.
bool ReadStatusField(const char* path, const char* field, int base, unsigned long long* value);

}  // namespace zav
