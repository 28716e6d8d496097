// Unloading the shared library while the host goes on (dlclose, FreeLibrary): what the library
// held is wiped and released first, so no line of a file left open and no byte of the key
// schedule stays in the host's memory, and loading and unloading it again and again does not
// grow the host's private memory. The library is loaded at run time from its built file, as a
// host that does not link it loads it; the search covers every readable page of this process
// except pages of the test's own that hold the bytes searched for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cipher/content_key.h"
#include "support/files.h"
#include "support/loaded_library.h"
#include "support/process_memory.h"
#include "zav.h"
#include "zav_host.h"

namespace zav::test {
namespace {

constexpr std::size_t kMarkerBytes = 40;
constexpr std::size_t kContentBytes = 64 * 1024;  // one marker line, then filler lines
constexpr std::size_t kWindowBytes = 1 << 20;
constexpr std::size_t kLineBytes = 256;
constexpr std::size_t kScheduleNeedleBytes = 64;
constexpr std::size_t kPagesBytes =
    kMarkerBytes + 2 * kScheduleNeedleBytes + kContentBytes + kLineBytes + kWindowBytes;

// The exports this host calls, looked up by name.
class Library {
 public:
  explicit Library(const char* path) : library_(path) {
    Bind(init_, "zav_u32InitLib");
    Bind(pre_token_, "zav_u32GetPreToken");
    Bind(open_, "zav_u32OpenFile");
    Bind(read_line_, "zav_u32ReadLine");
    Bind(encode_, "zav_u32EncodeFile");
  }
  bool ok() const { return library_.loaded() && bound_ == 5; }
  const std::string& error() const { return library_.error(); }

  uint32_t Init() { return init_(table_); }
  uint32_t Response() { return zav_response(pre_token_(), table_); }
  uint32_t Open(const std::string& path) { return open_(Response(), path.c_str()); }
  uint32_t ReadLine(char* line, uint32_t size) { return read_line_(Response(), line, size); }
  uint32_t Encode(const std::string& source, const std::string& container) {
    return encode_(Response(), source.c_str(), container.c_str());
  }

 private:
  template <typename Function>
  void Bind(Function& function, const char* name) {
    function = reinterpret_cast<Function>(library_.Find(name));
    if (function != nullptr) ++bound_;
  }

  LoadedLibrary library_;
  int bound_ = 0;
  uint32_t(ZAV_CALL* init_)(uint32_t*) = nullptr;
  uint32_t(ZAV_CALL* pre_token_)() = nullptr;
  uint32_t(ZAV_CALL* open_)(uint32_t, const char*) = nullptr;
  uint32_t(ZAV_CALL* read_line_)(uint32_t, char*, uint32_t) = nullptr;
  uint32_t(ZAV_CALL* encode_)(uint32_t, const char*, const char*) = nullptr;
  uint32_t table_[ZAV_HANDSHAKE_TABLE_SIZE] = {};
};

struct Needle {
  const char* name;
  const uint8_t* bytes;
  std::size_t size;
};

class Unload : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_ = AllocatePages(kPagesBytes);
    ASSERT_NE(pages_, nullptr);
    marker_ = pages_;
    schedule_ = marker_ + kMarkerBytes;
    content_ = schedule_ + 2 * kScheduleNeedleBytes;
    line_ = content_ + kContentBytes;
    window_ = line_ + kLineBytes;
    MakeMarker();
    MakeContent();
    ASSERT_TRUE(WriteFileDirectly(plain_.c_str(), content_, kContentBytes));
    // The keyed schedule as the library will hold it: the start of the P-array and of the first
    // S-box, computed here once and wiped from everywhere but the test's own pages.
    CipherState cipher{};
    ASSERT_EQ(u32InitCipher(cipher), ZAV_OK);
    std::memcpy(schedule_, cipher.context->p, kScheduleNeedleBytes);
    std::memcpy(schedule_ + kScheduleNeedleBytes, cipher.context->s[0], kScheduleNeedleBytes);
    ReleaseCipher(cipher);
    needles_ = {{"the marker line", marker_, kMarkerBytes - 1},
                {"the keyed P-array", schedule_, kScheduleNeedleBytes},
                {"the keyed first S-box", schedule_ + kScheduleNeedleBytes, kScheduleNeedleBytes}};
  }
  void TearDown() override { ReleasePages(pages_, kPagesBytes); }

  // A line of random hexadecimal digits, written digit by digit straight into the pages, so that
  // no formatting buffer ever holds it.
  void MakeMarker() {
    std::random_device device;
    const char* prefix = "unload marker ";
    std::size_t at = std::strlen(prefix);
    std::memcpy(marker_, prefix, at);
    for (; at < kMarkerBytes - 1; ++at)
      marker_[at] = static_cast<uint8_t>("0123456789abcdef"[device() & 15]);
    marker_[at] = '\n';
  }

  void MakeContent() {
    std::memcpy(content_, marker_, kMarkerBytes);
    for (std::size_t at = kMarkerBytes; at < kContentBytes; ++at) {
      content_[at] = (at % 32 == 31) ? '\n' : static_cast<uint8_t>('a' + at % 26);
    }
  }

  // Keys the library, writes the container and leaves it open with its first line read.
  void UseLibrary(Library& library, bool encode) {
    ASSERT_EQ(library.Init(), ZAV_OK);
    if (encode) {
      ASSERT_EQ(library.Encode(plain_, container_), ZAV_OK);
    }
    ASSERT_EQ(library.Open(container_), ZAV_OK);
    ASSERT_EQ(library.ReadLine(reinterpret_cast<char*>(line_), kLineBytes), ZAV_OK);
    ASSERT_EQ(std::memcmp(line_, marker_, kMarkerBytes - 1), 0);
    std::memset(line_, 0, kLineBytes);
  }

  // The names of the needles found anywhere in this process's readable memory but its own pages.
  std::vector<std::string> Search() {
    std::size_t longest = 0;
    for (const Needle& n : needles_) longest = std::max(longest, n.size);
    std::vector<std::string> found;
    auto own_start = reinterpret_cast<uintptr_t>(pages_);
    for (const MemoryRegion& region : ReadableRegions()) {
      if (region.start < own_start + kPagesBytes && own_start < region.start + region.size) {
        continue;
      }
      // Windows overlap by one needle less a byte, so that no needle is missed at a seam.
      for (std::size_t offset = 0; offset < region.size; offset += kWindowBytes - longest) {
        std::size_t size = std::min(kWindowBytes, region.size - offset);
        if (!ReadOwnMemory(region.start + offset, window_, size)) break;
        for (const Needle& n : needles_) {
          if (std::search(window_, window_ + size, n.bytes, n.bytes + n.size) != window_ + size &&
              std::find(found.begin(), found.end(), n.name) == found.end()) {
            found.push_back(n.name);
          }
        }
        if (size < kWindowBytes) break;
      }
    }
    std::memset(window_, 0, kWindowBytes);
    return found;
  }

  uint8_t* pages_ = nullptr;
  uint8_t* marker_ = nullptr;
  uint8_t* schedule_ = nullptr;
  uint8_t* content_ = nullptr;
  uint8_t* line_ = nullptr;
  uint8_t* window_ = nullptr;
  std::vector<Needle> needles_;
  TempDir dir_;
  std::string plain_ = dir_.File("plain.txt");
  std::string container_ = dir_.File("plain.zav");
};

TEST_F(Unload, WipesTheOpenContentAndTheKeyScheduleOfTheHost) {
  {
    Library library(ZAV_LIBRARY_FILE);
    ASSERT_TRUE(library.ok()) << library.error();
    UseLibrary(library, /*encode=*/true);
    // Loaded, with the file left open: the search sees what the library holds.
    std::vector<std::string> held = Search();
    for (const Needle& n : needles_) {
      EXPECT_NE(std::find(held.begin(), held.end(), n.name), held.end())
          << n.name << " is not found while the library holds it";
    }
  }
  for (const std::string& name : Search()) ADD_FAILURE() << name << " is still in memory";
}

TEST_F(Unload, LoadingAndUnloadingAgainAndAgainDoesNotGrowPrivateMemory) {
  if (std::string why = WhyMemoryIsNotTheProgramsAlone(); !why.empty()) {
    GTEST_SKIP() << "the private bytes are not the library's and its host's alone: " << why;
  }
  {
    Library library(ZAV_LIBRARY_FILE);
    ASSERT_TRUE(library.ok()) << library.error();
    ASSERT_EQ(library.Init(), ZAV_OK);
    ASSERT_EQ(library.Encode(plain_, container_), ZAV_OK);
  }
  struct Case {
    const char* name;
    bool use;  // key the library and leave a file open, or only load and unload it
  };
  constexpr int kWarmUp = 20;
  constexpr int kCycles = 200;
  // A few pages of allocator noise at most: 320 bytes a cycle. A leak of the open content alone
  // would be 64 KiB a cycle; a thread's emulated thread_local block about 2 KiB.
  constexpr uint64_t kAllowedGrowth = 64 * 1024;
  // A leak grows the memory in every run of the loop; the system's own bookkeeping (wine's loader
  // once in a while) only in some. So a case passes when one of three runs stays within bounds.
  constexpr int kRuns = 3;
  for (const Case& c : {Case{"bare load and unload", false}, Case{"keyed, file left open", true}}) {
    SCOPED_TRACE(c.name);
    long long least = 0;
    for (int run = 0; run < kRuns; ++run) {
      uint64_t before = 0;
      for (int cycle = 0; cycle < kWarmUp + kCycles; ++cycle) {
        if (cycle == kWarmUp) before = PrivateBytes();
        Library library(ZAV_LIBRARY_FILE);
        ASSERT_TRUE(library.ok()) << library.error();
        if (c.use) UseLibrary(library, /*encode=*/false);
      }
      uint64_t after = PrivateBytes();
      ASSERT_GT(before, 0u);
      long long growth = static_cast<long long>(after) - static_cast<long long>(before);
      std::cout << c.name << ": private bytes " << before << " -> " << after << " over " << kCycles
                << " cycles (" << growth / kCycles << " bytes a cycle)\n";
      least = run == 0 || growth < least ? growth : least;
      if (least < static_cast<long long>(kAllowedGrowth)) break;
    }
    EXPECT_LT(least, static_cast<long long>(kAllowedGrowth));
  }
  for (const std::string& name : Search()) ADD_FAILURE() << name << " is still in memory";
}

}  // namespace
}  // namespace zav::test
