// The fuzz targets' one way to fail: print what differed and abort, so that libFuzzer keeps the
// input that caused it.
#pragma once

#include <cstdint>

namespace zav::fuzz {

[[noreturn]] void Fail(const char* what, const char* file, int line);
void CheckCode(uint32_t got, uint32_t expected, const char* what, const char* file, int line);

}  // namespace zav::fuzz

#define ZAV_FUZZ_CHECK(condition, what) \
  ((condition) ? (void)0 : ::zav::fuzz::Fail((what), __FILE__, __LINE__))
#define ZAV_FUZZ_CHECK_CODE(got, expected, what) \
  ::zav::fuzz::CheckCode((got), (expected), (what), __FILE__, __LINE__)
