/*
 * Turns a test's command line into a run of the zav binary: words are split first, then "{d}" is
 * expanded in each word, then the program runs with the caller's options.
 */
#include "tool_fixture.h"

#include <sstream>

namespace zav::test {

std::string ToolTest::Expand(const std::string& text) const {
  std::string result = text;
  // Each search restarts at the front, so the loop ends only if the directory's path does not
  // itself contain "{d}".
  for (std::size_t at; (at = result.find("{d}")) != std::string::npos;) {
    result.replace(at, 3, dir_.path());
  }
  return result;
}

RunResult ToolTest::Zav(const std::vector<std::string>& arguments,
                        const RunOptions& options) const {
  std::vector<std::string> expanded;
  for (const std::string& argument : arguments) expanded.push_back(Expand(argument));
  return RunProgram(ZAV_TOOL, expanded, options);
}

RunResult ToolTest::ZavLine(const std::string& line, const RunOptions& options) const {
  std::vector<std::string> arguments;
  std::istringstream words(line);
  for (std::string word; words >> word;) arguments.push_back(word);
  // Expansion comes after splitting, so a directory path with a space in it still stays within one
  // argument.
  return Zav(arguments, options);
}
}  // namespace zav::test
