// A host that writes one target over and over, for the tests that run several of them at once
// or kill one in the middle: writer_child encode|decode SOURCE TARGET COUNT. It prints "ready"
// once the library is set up, "done <ms>" after each write that succeeded, and "failed <code>"
// for one that did not; the exit status is the number of failures.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zav.h"
#include "zav_host.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: writer_child encode|decode SOURCE TARGET COUNT\n");
    return 100;
  }
  bool encode = std::strcmp(argv[1], "encode") == 0;
  long count = std::strtol(argv[4], nullptr, 10);
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  if (zav_u32InitLib(table) != ZAV_OK) return 101;
  std::printf("ready\n");
  std::fflush(stdout);
  int failures = 0;
  for (long i = 0; count == 0 || i < count; ++i) {
    ULONGLONG start = GetTickCount64();
    uint32_t response = zav_response(zav_u32GetPreToken(), table);
    uint32_t result = encode ? zav_u32EncodeFile(response, argv[2], argv[3])
                             : zav_u32DecodeFile(response, argv[2], argv[3]);
    if (result == ZAV_OK) {
      std::printf("done %llu\n", static_cast<unsigned long long>(GetTickCount64() - start));
    } else {
      std::printf("failed %u\n", static_cast<unsigned>(result));
      ++failures;
    }
    std::fflush(stdout);
  }
  return failures;
}
