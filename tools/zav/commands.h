// The subcommands of the zav tool and what the command line hands them.
#pragma once

#include <string>
#include <vector>

namespace zav::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Arguments {
  std::vector<std::string> operands;
  bool force = false;
  bool in_place = false;
  // keygen --protect: "user" or "machine" (--protect=machine); empty for a plain key file.
  std::string protect;
  // keygen's --mode and --group as given; empty when not given.
  std::string mode;
  std::string group;
};

// Each returns the process exit status and has reported any failure on standard error.
int RunEncode(const Arguments& arguments);
int RunDecode(const Arguments& arguments);
int RunCat(const Arguments& arguments);
int RunInfo(const Arguments& arguments);
int RunKeygen(const Arguments& arguments);

}  // namespace zav::cli
