// The runner of the tool's tests: a child that hangs is ended after its own timeout, and the
// failure names it, instead of the whole test program waiting for the test runner's limit.
#include "run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace zav::test {
namespace {

TEST(RunProgram, AChildThatOutlivesItsTimeoutIsKilledAndNamed) {
  RunOptions options;
  options.timeout_seconds = 1;
  std::string message;
  try {
    RunProgram("/bin/sleep", {"600"}, options);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("/bin/sleep 600: still running after 1 s, killed", 0), 0u) << message;
}

// A child waiting for standard input that never comes is ended the same way, and the feeding
// thread, whose writes then fail, does not hold the runner up.
TEST(RunProgram, AChildThatStopsReadingItsInputIsKilledToo) {
  RunOptions options;
  options.timeout_seconds = 1;
  options.stdin_feed = [](int fd) {
    const std::string chunk(1 << 16, 'z');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
  };
  std::string message;
  try {
    RunProgram("/bin/sleep", {"600"}, options);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("still running after 1 s, killed"), std::string::npos) << message;
}

TEST(RunProgram, AChildThatEndsInTimeGivesItsStatusAndOutput) {
  RunOptions options;
  options.timeout_seconds = 5;
  options.stdin_feed = [](int fd) {
    const char text[] = "fed\n";
    (void)!write(fd, text, sizeof text - 1);
  };
  RunResult run = RunProgram("/bin/cat", {}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "fed\n");
}

}  // namespace
}  // namespace zav::test
