// Runs a program as a child process and collects its exit status and output.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zav::test {

enum class StandardOutput {
  kPipe,        // collected into RunResult::out
  kFile,        // RunOptions::stdout_file, opened for appending (created when missing)
  kTerminal,    // a pseudo-terminal; what reaches it is collected into RunResult::out
  kClosedPipe,  // a pipe whose reading end is closed before the child starts
  kClosed,      // no descriptor 1 at all
};

struct RunOptions {
  // NAME=VALUE sets a variable for the child; a bare NAME removes it.
  std::vector<std::string> environment;
  StandardOutput standard_output = StandardOutput::kPipe;
  std::string stdout_file;
  // Standard input: this text through a pipe (at most what a pipe holds), else this file,
  // else /dev/null.
  std::string stdin_text;
  std::string stdin_file;
  // Standard input through a pipe that this function fills, on a thread of its own, while the
  // child runs; the pipe is closed when it returns. It gets the pipe's writing end, and a write
  // fails (EPIPE) once the child has gone. POSIX only.
  std::function<void(int fd)> stdin_feed;
  bool stdin_closed = false;
  bool stderr_closed = false;
  // A child still running after this many seconds is killed and RunProgram throws, naming it,
  // so that a hang fails the test at once instead of at the test runner's limit. POSIX only.
  int timeout_seconds = 30;
};

inline RunOptions WithEnvironment(std::vector<std::string> environment) {
  RunOptions options;
  options.environment = std::move(environment);
  return options;
}

inline RunOptions StdoutTo(StandardOutput kind, std::string file = "") {
  RunOptions options;
  options.standard_output = kind;
  options.stdout_file = std::move(file);
  return options;
}

struct RunResult {
  int status = -1;  // the exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Whether this machine can open a pseudo-terminal (a container may have none).
bool PseudoTerminalsAvailable();

// argv[0] is program. Throws std::runtime_error when the child cannot be started, or when it
// outlives options.timeout_seconds (it is killed then).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options = {});

}  // namespace zav::test
