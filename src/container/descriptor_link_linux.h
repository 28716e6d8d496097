// Paths that end at one of /proc's links to an open descriptor.
#pragma once

#include <cstdint>

namespace zav {

// Whether the links at the end of path lead to a link of /proc that names an open descriptor
// (/proc/self/fd/N, and /dev/fd/N or /dev/stdout through it): what such a path names is the
// descriptor's file, whatever name that file has or lost. The links are only looked at here;
// the target itself is opened as the kernel resolves the path. *end, when given, receives the
// path the last link leads to (from malloc; null for a descriptor link or when a link cannot be
// read), which names the target when the directories on the way stay as they are.
// ZAV_OUT_OF_MEMORY, else ZAV_OK.
uint32_t u32FollowFinalLinks(const char* path, bool* descriptor_link, char** end = nullptr);

}  // namespace zav
