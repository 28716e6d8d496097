// Paths that end at one of /proc's links to an open descriptor.
#pragma once

#include <cstdint>

namespace zav {

// Whether the links at the end of path lead to a link of /proc that names an open descriptor
// (/proc/self/fd/N, and /dev/fd/N or /dev/stdout through it): what such a path names is the
// descriptor's file, whatever name that file has or lost. The links are only looked at here;
// the target itself is opened as the kernel resolves the path. ZAV_OUT_OF_MEMORY, else ZAV_OK.
uint32_t u32EndsAtDescriptorLink(const char* path, bool* descriptor_link);

}  // namespace zav
