// Why a library call failed, as far as the tool can tell by looking at the path afterwards. The
// library returns codes only; these add the operating system's reason or the rule that failed.
// Each returns "" when the path shows nothing wrong (the cause was transient or elsewhere).
#pragma once

#include <string>

namespace zav::cli {

// An input that could not be opened or read: "No such file or directory", "Is a directory", ...
std::string ReadFailureReason(const std::string& path);

// An output that could not be written: the target itself, or the directory it goes in.
std::string WriteFailureReason(const std::string& path);

// Key material that was refused: the OS reason, or the rule it breaks ("key file is 111 bytes,
// must be 112", "key file can be written by others", "key file is owned by another user"), or the
// rule that the way to it breaks ("key file is a link owned by another user", "key file is in a
// directory others can write", "key file is in a shared directory owned by another user").
std::string KeyFailureReason(const std::string& path);

}  // namespace zav::cli
