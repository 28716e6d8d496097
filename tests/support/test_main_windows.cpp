// The main of every test program on Windows. Under wine a program that crashes can still end
// with status 0, so the last line it prints says that it got here; scripts/wine-run fails a
// run without it.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::printf("\nzav-test-program-end %d\n", status);
  std::fflush(stdout);
  return status;
}
