/*
 * Prints a failed check to stderr, which is unbuffered, so the message is out before abort ends
 * the process.
 */
#include "support/check.h"

#include <cstdio>
#include <cstdlib>

#include "zav_host.h"

namespace zav::fuzz {

void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

// The checked call is a function argument, so it runs once though got is used repeatedly.
void CheckCode(uint32_t got, uint32_t expected, const char* what, const char* file, int line) {
  if (got == expected) return;
  std::fprintf(stderr, "%s:%d: %s returned %s (%u), expected %s (%u)\n", file, line, what,
               zav_result_name(got), got, zav_result_name(expected), expected);
  std::abort();
}

}  // namespace zav::fuzz
