// A temporary directory and the zav tool run inside it, for the tool's end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/files.h"

namespace zav::test {

// Every path, content and mode below the directory, to show that a command changed nothing.
using Snapshot = std::map<std::string, std::string>;

class ToolTest : public ::testing::Test {
 protected:
  // "{d}" in each argument stands for the temporary directory.
  RunResult Zav(const std::vector<std::string>& arguments, const RunOptions& options = {}) const;
  // Splits a command line at spaces, then as Zav.
  RunResult ZavLine(const std::string& line, const RunOptions& options = {}) const;
  std::string Expand(const std::string& text) const;
  std::string Path(const std::string& name) const { return dir_.File(name); }
  Snapshot Take() const;

  TempDir dir_;
};

// The line that follows every failure to obtain key material, once per run. Constant, so that
// the tables of cases built from it at start-up never see it before its initialisation.
inline constexpr char kKeyHint[] =
    "zav: a key file is given with --key FILE or ZAV_KEY_FILE=FILE; zav keygen FILE makes a new "
    "one\n";

// The line that ends every usage error: the help of the command ("" for the tool's own).
inline std::string TryHelp(const std::string& command) {
  return "Try 'zav " + (command.empty() ? "" : command + " ") + "--help' for more information.\n";
}

// A command that must succeed quietly.
#define EXPECT_QUIET_SUCCESS(run)              \
  do {                                         \
    ::zav::test::RunResult quiet_ = (run);     \
    EXPECT_EQ(quiet_.status, 0) << quiet_.err; \
    EXPECT_EQ(quiet_.out, "");                 \
    EXPECT_EQ(quiet_.err, "");                 \
  } while (false)

}  // namespace zav::test
