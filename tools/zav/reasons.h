// Why a library call failed, as far as the tool can tell by looking at the path afterwards. The
// library returns codes only; these add the operating system's reason or the rule that failed.
// Each returns "" when the path shows nothing wrong (the cause was transient or elsewhere).
#pragma once

#include <string>

namespace zav::cli {

// An input that could not be opened or read: "No such file or directory", "Is a directory", ...
std::string ReadFailureReason(const std::string& path);

// An output that could not be written: a link on its way that another user placed in a shared
// directory (the library's walk), the target itself, or the directory it goes in.
std::string WriteFailureReason(const std::string& path);

// Key material that was refused: the OS reason, or the rule the file breaks ("key file is 111
// bytes, must be 112", "key file can be written by others", "key file is owned by another
// user"), or the step of the way to it and the rule that step breaks ("/srv/proj is writable by
// its group", "/srv/keys is a link owned by another user"), as the library's walk has them.
std::string KeyFailureReason(const std::string& path);

}  // namespace zav::cli
