// What the sharing modes mean for the library's files: a source that someone holds open for
// writing is refused, a target that someone holds open cannot be replaced and stays as it was
// with no temporary file left, and outputs otherwise replace what was there or go to a device.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/files.h"
#include "support/host.h"
#include "support/vectors.h"
#include "zav.h"

namespace zav::test {
namespace {

// Another holder of a file, with the given access and sharing.
class Holder {
 public:
  Holder(const std::string& path, DWORD access, DWORD sharing)
      : handle_(CreateFileA(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::vector<std::string> Temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.Entries()) {
    if (name.rfind(".zav-tmp-", 0) == 0) found.push_back(name);
  }
  return found;
}

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host_.Init(), ZAV_OK);
    WriteFile(plain_, "first line\nsecond line\n");
    ASSERT_EQ(zav_u32EncodeFile(host_.Response(), plain_.c_str(), container_.c_str()), ZAV_OK);
  }

  Host host_;
  TempDir dir_;
  std::string plain_ = dir_.File("plain.txt");
  std::string container_ = dir_.File("plain.zav");
  std::string output_ = dir_.File("output");
};

TEST_F(Sharing, SourceHeldOpenForWritingIsRefusedUntilReleased) {
  // A writer that lets others read and write still keeps the library out: it shares reading
  // only, which a holder with write access does not grant.
  for (const std::string& source : {plain_, container_}) {
    SCOPED_TRACE(source);
    Holder writer(source, GENERIC_WRITE, kShareAll);
    ASSERT_TRUE(writer.holds());
    EXPECT_EQ(zav_u32OpenFile(host_.Response(), source.c_str()), ZAV_READ_FAILED);
    EXPECT_EQ(zav_u32EncodeFile(host_.Response(), source.c_str(), output_.c_str()),
              ZAV_READ_FAILED);
    EXPECT_EQ(zav_u32DecodeFile(host_.Response(), source.c_str(), output_.c_str()),
              ZAV_READ_FAILED);
    EXPECT_FALSE(FileExists(output_));
    writer.Release();
    EXPECT_EQ(zav_u32OpenFile(host_.Response(), source.c_str()), ZAV_OK);
    zav_Free();
  }
}

TEST_F(Sharing, ReadersDoNotStandInTheWay) {
  Holder reader(container_, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader.holds());
  ASSERT_EQ(zav_u32OpenFile(host_.Response(), container_.c_str()), ZAV_OK);
  char line[64];
  ASSERT_EQ(zav_u32ReadLine(host_.Response(), line, sizeof line), ZAV_OK);
  EXPECT_STREQ(line, "first line");
  zav_Free();
}

struct HeldTarget {
  const char* name;
  DWORD access;
  DWORD sharing;
};

void PrintTo(const HeldTarget& c, std::ostream* out) { *out << c.name; }

// Every holder that does not share deletion keeps the target from being replaced; one that
// denies writers keeps it from being opened for writing at all.
const HeldTarget kHeldTargets[] = {
    {"ReaderSharingReadAndWrite", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"ReaderSharingReadOnly", GENERIC_READ, FILE_SHARE_READ},
    {"WriterSharingNothing", GENERIC_WRITE, 0},
    {"NoAccessSharingNothing", GENERIC_READ | GENERIC_WRITE, 0},
};

class HeldTargetCase : public Sharing, public ::testing::WithParamInterface<HeldTarget> {};

TEST_P(HeldTargetCase, CannotBeReplacedAndStaysUnchangedWithNoTemporaryLeft) {
  const HeldTarget& c = GetParam();
  WriteFile(output_, "the old content");
  {
    Holder holder(output_, c.access, c.sharing);
    ASSERT_TRUE(holder.holds());
    EXPECT_EQ(zav_u32EncodeFile(host_.Response(), plain_.c_str(), output_.c_str()),
              ZAV_WRITE_FAILED);
    EXPECT_EQ(zav_u32DecodeFile(host_.Response(), container_.c_str(), output_.c_str()),
              ZAV_WRITE_FAILED);
    EXPECT_TRUE(Temporaries(dir_).empty());
  }
  EXPECT_EQ(ReadFile(output_), ToBytes("the old content"));
  // Released, the same call replaces it.
  EXPECT_EQ(zav_u32DecodeFile(host_.Response(), container_.c_str(), output_.c_str()), ZAV_OK);
  EXPECT_EQ(ReadFile(output_), ReadFile(plain_));
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldTargetCase, ::testing::ValuesIn(kHeldTargets),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Sharing, AHolderThatLetsGoSoonDoesNotFailTheWrite) {
  // Another writer's rename, a reader or a scanner holds a target for a moment: the rename is
  // tried again for a while rather than failing at the first conflict.
  for (bool encode : {true, false}) {
    SCOPED_TRACE(encode ? "encode" : "decode");
    WriteFile(output_, "the old content");
    Holder reader(output_, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.holds());
    std::thread release([&reader] {
      Sleep(100);
      reader.Release();
    });
    uint32_t result =
        encode ? zav_u32EncodeFile(host_.Response(), plain_.c_str(), output_.c_str())
               : zav_u32DecodeFile(host_.Response(), container_.c_str(), output_.c_str());
    release.join();
    EXPECT_EQ(result, ZAV_OK);
    EXPECT_EQ(ReadFile(output_), ReadFile(encode ? container_ : plain_));
    EXPECT_TRUE(Temporaries(dir_).empty());
  }
}

TEST_F(Sharing, ExistingFilesAreReplacedWhole) {
  // Longer and shorter than the new content: nothing of the old bytes stays behind.
  for (const std::string& old : {std::string(1000, 'x'), std::string("x")}) {
    WriteFile(output_, old);
    ASSERT_EQ(zav_u32DecodeFile(host_.Response(), container_.c_str(), output_.c_str()), ZAV_OK);
    EXPECT_EQ(ReadFile(output_), ReadFile(plain_));
    WriteFile(output_, old);
    ASSERT_EQ(zav_u32EncodeFile(host_.Response(), plain_.c_str(), output_.c_str()), ZAV_OK);
    EXPECT_EQ(ReadFile(output_), ReadFile(container_));
  }
  // In place, with backslashes, as a Windows host writes its paths.
  std::string in_place = dir_.path() + "\\plain.txt";
  ASSERT_EQ(zav_u32EncodeFile(host_.Response(), in_place.c_str(), in_place.c_str()), ZAV_OK);
  EXPECT_EQ(ReadFile(plain_), ReadFile(container_));
  EXPECT_TRUE(Temporaries(dir_).empty());
}

TEST_F(Sharing, ReadOnlyTargetIsRefusedAndKept) {
  WriteFile(output_, "kept");
  ASSERT_TRUE(SetFileAttributesA(output_.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(zav_u32DecodeFile(host_.Response(), container_.c_str(), output_.c_str()),
            ZAV_WRITE_FAILED);
  ASSERT_TRUE(SetFileAttributesA(output_.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(ReadFile(output_), ToBytes("kept"));
  EXPECT_TRUE(Temporaries(dir_).empty());
}

TEST_F(Sharing, DevicesAreWrittenDirectlyAndFoldersRefused) {
  EXPECT_EQ(zav_u32DecodeFile(host_.Response(), container_.c_str(), "NUL"), ZAV_OK);
  EXPECT_EQ(zav_u32EncodeFile(host_.Response(), plain_.c_str(), "nul"), ZAV_OK);
  EXPECT_EQ(zav_u32EncodeFile(host_.Response(), plain_.c_str(), dir_.path().c_str()),
            ZAV_WRITE_FAILED);
  EXPECT_EQ(zav_u32EncodeFile(host_.Response(), plain_.c_str(), dir_.File("no/such").c_str()),
            ZAV_WRITE_FAILED);
  EXPECT_EQ(zav_u32OpenFile(host_.Response(), dir_.path().c_str()), ZAV_READ_FAILED);
  EXPECT_EQ(zav_u32OpenFile(host_.Response(), "NUL"), ZAV_READ_FAILED);
  EXPECT_TRUE(Temporaries(dir_).empty());
}

}  // namespace
}  // namespace zav::test
