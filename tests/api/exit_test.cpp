// At the process's exit the library does nothing: no wipe, no release (another thread may still
// be inside a call, and the memory goes with the process); at dlclose it releases what it holds.
// A host that opened a container (its content and the key schedule sit in mappings of their own)
// runs under strace, and the unmapping of those mappings shows whether the library released them
// before or after the host said it was exiting.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "cipher/content_key.h"
#include "container/codec.h"
#include "host/run_program.h"
#include "support/files.h"
#include "zav.h"

namespace zav::test {
namespace {

struct Unmaps {
  int before = 0;  // munmap calls before the host said it was exiting
  int after = 0;
  bool marker = false;
};

Unmaps ReadTrace(const std::string& path) {
  Unmaps unmaps;
  std::ifstream trace(path);
  for (std::string line; std::getline(trace, line);) {
    if (line.find("zav-exit-host: exiting") != std::string::npos) unmaps.marker = true;
    if (line.rfind("munmap(", 0) == 0) ++(unmaps.marker ? unmaps.after : unmaps.before);
  }
  return unmaps;
}

class ExitOrUnload : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult probe = RunProgram("/usr/bin/strace", {"-qq", "-o", "/dev/null", "/bin/true"});
    if (probe.status != 0) GTEST_SKIP() << "strace cannot trace processes here";
    CipherState cipher{};
    ASSERT_EQ(u32InitCipher(cipher), ZAV_OK);
    Bytes plain(200 * 1024, 'x');
    ASSERT_EQ(u32EncodeToFile(*cipher.context, plain.data(), static_cast<uint32_t>(plain.size()),
                              container_.c_str()),
              ZAV_OK);
    ReleaseCipher(cipher);
  }

  Unmaps Run(const char* how) {
    RunResult run =
        RunProgram("/usr/bin/strace", {"-qq", "-e", "trace=munmap,write", "-o", trace_,
                                       ZAV_EXIT_HOST, ZAV_LIBRARY_FILE, container_, how});
    EXPECT_EQ(run.status, 0) << run.err;
    Unmaps unmaps = ReadTrace(trace_);
    EXPECT_TRUE(unmaps.marker) << "the host never said it was exiting";
    return unmaps;
  }

  TempDir dir_;
  std::string container_ = dir_.File("content.zav");
  std::string trace_ = dir_.File("trace");
};

TEST_F(ExitOrUnload, AtExitTheLibraryReleasesNothing) {
  EXPECT_EQ(Run("exit").after, 0) << "the library unmapped memory while the process was exiting";
}

TEST_F(ExitOrUnload, AtDlcloseItReleasesTheContentAndTheKeyScheduleFirst) {
  Unmaps unmaps = Run("dlclose");
  // Beyond what the host unmaps before it exits anyway: the content's and the key schedule's
  // mappings, then the library's own.
  EXPECT_GE(unmaps.before, Run("exit").before + 3);
  EXPECT_EQ(unmaps.after, 0);
}

}  // namespace
}  // namespace zav::test
