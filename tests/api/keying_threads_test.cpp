// Keying once when two threads make the first keyed calls at the same moment. A host should keep
// to one thread at a time, but one that does not must still get containers that decode: the second
// thread waits for the first one's keying instead of keying the same context under its feet.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "api/encode_decode.h"
#include "cipher/cipher_state.h"
#include "container/codec.h"
#include "container/content_memory.h"
#include "support/files.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav::test {
namespace {

constexpr int kRounds = 200;
constexpr std::size_t kPlainBytes = 4096;

Bytes Content(uint8_t seed) {
  Bytes bytes(kPlainBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// The plain content the container at path decodes to under a context keyed on its own.
Bytes Decoded(CipherState& keyed, const std::string& path) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (u32DecodeFromFile(*keyed.context, path.c_str(), &data, &length) != ZAV_OK) return {};
  Bytes plain(data, data + length);
  ReleaseContent(data, length);
  return plain;
}

TEST(KeyingThreads, TwoFirstKeyedCallsAtOnceBothWriteContainersThatDecode) {
  TempDir dir;
  const Bytes contents[2] = {Content(1), Content(2)};
  const std::string plain[2] = {dir.File("plain-0"), dir.File("plain-1")};
  const std::string out[2] = {dir.File("out-0.zav"), dir.File("out-1.zav")};
  for (int i = 0; i < 2; ++i) WriteFile(plain[i], contents[i]);
  OwnedState reference = FreshState();
  ASSERT_EQ(u32InitCipher(*reference), ZAV_OK);

  int failed_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    OwnedState shared = FreshState();  // as the library's state is before its first keying
    std::atomic<int> arrived{0};
    uint32_t codes[2] = {};
    auto encode = [&](int i) {
      arrived.fetch_add(1);
      while (arrived.load() < 2) std::this_thread::yield();
      codes[i] = u32EncodeFile(*shared, plain[i].c_str(), out[i].c_str());
    };
    std::thread first(encode, 0);
    std::thread second(encode, 1);
    first.join();
    second.join();
    bool good = true;
    for (int i = 0; i < 2; ++i) {
      good = good && codes[i] == ZAV_OK && Decoded(*reference, out[i]) == contents[i];
    }
    if (!good) ++failed_rounds;
  }
  EXPECT_EQ(failed_rounds, 0) << "rounds in which a container did not decode, of " << kRounds;
}

}  // namespace
}  // namespace zav::test
