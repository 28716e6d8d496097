// What a decode that fails early costs in resident memory (VmHWM of a child process; Linux).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "api/open_file.h"
#include "container/codec.h"
#include "container/format.h"
#include "fixtures.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav::test {
namespace {

// The peak resident memory of this process so far, in KiB (VmHWM), or -1.
long PeakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// A 12-byte container that claims 128,000,000 plain bytes ends at once: the decoder, and the open
// that reads the stored body to decrypt it ahead, reserve the buffer, but what they never filled
// is not touched on release, so the claim costs no memory.
TEST(Codec, ShortBodyClaimingALargeLengthCostsNoResidentMemory) {
  TempDir dir;
  const std::string path = dir.File("short");
  uint8_t header[kHeaderBytes];
  WriteHeader(128000000, header);
  WriteFile(path, Bytes(header, header + kHeaderBytes));
  CipherState cipher = TestKeyCipher();
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long before = PeakResidentKiB();
    uint8_t* data = nullptr;
    uint32_t length = 0;
    const uint32_t result = u32DecodeFromFile(*cipher.context, path.c_str(), &data, &length);
    OpenFileState open{};
    const uint32_t opened = u32OpenFile(open, cipher, path.c_str());
    const long after = PeakResidentKiB();
    if (result != ZAV_TRUNCATED || data != nullptr) _exit(2);
    if (opened != ZAV_TRUNCATED || open.buffer != nullptr) _exit(4);
    if (before < 0 || after < 0) _exit(3);
    _exit(after - before < 16 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the peak grew by 16 MiB or more, 2: not truncated, "
                                       "3: no VmHWM, 4: the open not truncated";
}

}  // namespace
}  // namespace zav::test
