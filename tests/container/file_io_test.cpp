// Whole-file reading and writing: sizes, the size bound, and what counts as unreadable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "container/content_memory.h"
#include "container/whole_file.h"
#include "fixtures.h"
#include "test_entry_points.h"
#include "zav.h"

namespace zav::test {
namespace {

// A file of the given size that holds no blocks on disk.
void MakeSparseFile(const std::string& path, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
}

struct ReadResult {
  uint32_t code;
  Bytes content;
  bool buffer_null;
};

ReadResult Read(const std::string& path) {
  uint8_t* data = reinterpret_cast<uint8_t*>(&data);  // not null, so a reset is visible
  uint32_t length = 777;
  ReadResult result{u32ReadWholeFile(path.c_str(), &data, &length), {}, data == nullptr};
  if (data != nullptr) {
    result.content.assign(data, data + length);
    ReleaseContent(data, length);
  } else {
    EXPECT_EQ(length, 0u) << "a failed read resets the length";
  }
  return result;
}

TEST(ReadWholeFile, GivesExactlyTheFileContent) {
  TempDir dir;
  Bytes content;
  for (int i = 0; i < 70000; ++i) content.push_back(static_cast<uint8_t>(i * 7 + i / 256));
  WriteFile(dir.File("f"), content);
  ReadResult result = Read(dir.File("f"));
  EXPECT_EQ(result.code, ZAV_OK);
  EXPECT_EQ(result.content, content);
}

TEST(ReadWholeFile, EmptyFileIsAValidBufferOfLengthZero) {
  TempDir dir;
  WriteFile(dir.File("empty"), Bytes{});
  ReadResult result = Read(dir.File("empty"));
  EXPECT_EQ(result.code, ZAV_OK);
  EXPECT_FALSE(result.buffer_null);
  EXPECT_TRUE(result.content.empty());
}

TEST(ReadWholeFile, MissingFileAndDirectoryCannotBeRead) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
  for (const std::string& path :
       {dir.File("missing"), dir.File("sub"), dir.path(), dir.File("missing/below")}) {
    SCOPED_TRACE(path);
    ReadResult result = Read(path);
    EXPECT_EQ(result.code, ZAV_READ_FAILED);
    EXPECT_TRUE(result.buffer_null);
  }
}

TEST(ReadWholeFile, RefusesNullOrEmptyArguments) {
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(u32ReadWholeFile(nullptr, &data, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ReadWholeFile("", &data, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ReadWholeFile(dir.File("f").c_str(), nullptr, &length), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32ReadWholeFile(dir.File("f").c_str(), &data, nullptr), ZAV_BAD_ARGUMENT);
}

// The bound is decimal 128,000,000; sizes are 64-bit, so 2 GiB and more is too large rather than
// unreadable. Sparse files keep this cheap; the accepted size is read and released at once.
TEST(ReadWholeFile, SizeBoundIsExactAndSizesAreSixtyFourBit) {
  TempDir dir;
  const struct {
    uint64_t size;
    uint32_t code;
  } cases[] = {
      {ZAV_MAX_FILE_BYTES, ZAV_OK},        {ZAV_MAX_FILE_BYTES + 1ull, ZAV_TOO_LARGE},
      {134217728ull, ZAV_TOO_LARGE},  // 128 MiB
      {0x7FFFFFFFull, ZAV_TOO_LARGE},      {0x80000000ull, ZAV_TOO_LARGE},
      {0xC0000000ull, ZAV_TOO_LARGE},       // 3 GiB: negative in a 32-bit signed size
      {0x100000000ull + 5, ZAV_TOO_LARGE},  // would wrap to 5 in 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir.File("sparse");
    MakeSparseFile(path, c.size);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(u32ReadWholeFile(path.c_str(), &data, &length), c.code);
    if (c.code == ZAV_OK) {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(length, c.size);
      EXPECT_EQ(data[0], 0);
      EXPECT_EQ(data[length - 1], 0);
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(length, 0u);
    }
    ReleaseContent(data, length);
    unlink(path.c_str());
  }
}

TEST(WriteWholeFile, WritesCreatesAndReplaces) {
  TempDir dir;
  const std::string path = dir.File("out");
  const Bytes first = ToBytes("first content, longer than the second");
  const Bytes second = ToBytes("second");
  ASSERT_EQ(u32WriteWholeFile(first.data(), static_cast<uint32_t>(first.size()), path.c_str()),
            ZAV_OK);
  EXPECT_EQ(ReadFile(path), first);
  ASSERT_EQ(u32WriteWholeFile(second.data(), static_cast<uint32_t>(second.size()), path.c_str()),
            ZAV_OK);
  EXPECT_EQ(ReadFile(path), second);
  const uint8_t none = 0;
  ASSERT_EQ(u32WriteWholeFile(&none, 0, path.c_str()), ZAV_OK);
  EXPECT_TRUE(ReadFile(path).empty());
  ASSERT_EQ(u32WriteWholeFile(&none, 0, dir.File("new-empty").c_str()), ZAV_OK);
  EXPECT_TRUE(FileExists(dir.File("new-empty")));
  EXPECT_TRUE(ReadFile(dir.File("new-empty")).empty());
  EXPECT_TRUE(TemporaryFiles(dir).empty());
}

TEST(WriteWholeFile, ReadingThenWritingTheSamePathWorks) {
  TempDir dir;
  const std::string path = dir.File("f");
  WriteFile(path, "abc");
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(u32ReadWholeFile(path.c_str(), &data, &length), ZAV_OK);
  data[0] = 'X';
  EXPECT_EQ(u32WriteWholeFile(data, length, path.c_str()), ZAV_OK);
  ReleaseContent(data, length);
  EXPECT_EQ(ReadFile(path), ToBytes("Xbc"));
}

TEST(WriteWholeFile, RefusesNullOrEmptyArguments) {
  TempDir dir;
  const uint8_t byte = 1;
  EXPECT_EQ(u32WriteWholeFile(nullptr, 0, dir.File("a").c_str()), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32WriteWholeFile(&byte, 1, nullptr), ZAV_BAD_ARGUMENT);
  EXPECT_EQ(u32WriteWholeFile(&byte, 1, ""), ZAV_BAD_ARGUMENT);
  EXPECT_TRUE(dir.Entries().empty());
}

// The bound is checked before the path is touched: neither a new path nor an existing file
// changes. The block is untouched zero pages, so an over-long read would still be harmless.
TEST(WriteWholeFile, LengthAboveTheBoundIsRefusedBeforeThePathIsOpened) {
  TempDir dir;
  void* block = std::calloc(ZAV_MAX_FILE_BYTES + 1ull, 1);
  ASSERT_NE(block, nullptr);
  const auto* data = static_cast<const uint8_t*>(block);
  WriteFile(dir.File("existing"), "keep");
  EXPECT_EQ(u32WriteWholeFile(data, ZAV_MAX_FILE_BYTES + 1, dir.File("new").c_str()),
            ZAV_TOO_LARGE);
  EXPECT_EQ(u32WriteWholeFile(data, 0xFFFFFFFFu, dir.File("existing").c_str()), ZAV_TOO_LARGE);
  // A path that cannot be written at all still reports the length first.
  EXPECT_EQ(u32WriteWholeFile(data, ZAV_MAX_FILE_BYTES + 1, dir.File("missing/new").c_str()),
            ZAV_TOO_LARGE);
  std::free(block);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"existing"});
  EXPECT_EQ(ReadFile(dir.File("existing")), ToBytes("keep"));
}

}  // namespace
}  // namespace zav::test
