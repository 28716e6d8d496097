// The replacement's contract on Windows, with faults injected into this program's own calls to
// FlushFileBuffers (the output code is linked into it, so its calls go through this program's
// import table, where the test puts a stand-in): a failure before the rename leaves the target
// as it was and fails the write; a failure after it is no failure to replace, since the target
// has been replaced, only a durability that was not confirmed.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/output_file.h"
#include "support/files.h"
#include "zav.h"

namespace zav {
namespace {

using FlushFunction = BOOL(WINAPI*)(HANDLE);

FlushFunction real_flush = nullptr;
int flush_calls = 0;
int failing_flush = 0;  // the number of the call that fails; 0 for none

BOOL WINAPI FaultyFlush(HANDLE handle) {
  if (++flush_calls == failing_flush) {
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  }
  return real_flush(handle);
}

// Points this program's import of kernel32's FlushFileBuffers at function; returns what it
// pointed at, or null when the import was not found.
FlushFunction PatchFlushImport(FlushFunction function) {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       module->Name != 0; ++module) {
    if (_stricmp(reinterpret_cast<const char*>(base + module->Name), "kernel32.dll") != 0) {
      continue;
    }
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), "FlushFileBuffers") != 0) {
        continue;
      }
      DWORD old_protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &old_protection)) {
        return nullptr;
      }
      auto previous = reinterpret_cast<FlushFunction>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(function);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old_protection,
                     &old_protection);
      return previous;
    }
  }
  return nullptr;
}

class ReplaceFault : public ::testing::Test {
 protected:
  void SetUp() override {
    real_flush = PatchFlushImport(FaultyFlush);
    ASSERT_NE(real_flush, nullptr) << "no import of FlushFileBuffers to stand in for";
  }
  void TearDown() override {
    if (real_flush != nullptr) PatchFlushImport(real_flush);
    failing_flush = 0;
  }
};

TEST_F(ReplaceFault, AFailedFlushCountsAgainstTheReplacementOnlyBeforeTheRename) {
  const struct {
    const char* name;
    int failing_flush;  // 1: the content's, before the rename; 2: the rename's, after it
    uint32_t result;
    bool replaced;
  } cases[] = {
      {"the content's flush, before the rename", 1, ZAV_WRITE_FAILED, false},
      {"the rename's flush, after it", 2, ZAV_OK, true},
  };
  const test::Bytes content = test::ToBytes("the new content\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string target = dir.File("target");
    test::WriteFile(target, "the old content\n");
    OutputFile output;
    ASSERT_EQ(output.Open(target.c_str()), ZAV_OK);
    ASSERT_EQ(output.Write(content.data(), content.size()), ZAV_OK);
    flush_calls = 0;
    failing_flush = c.failing_flush;
    uint32_t result = output.Commit();
    failing_flush = 0;
    EXPECT_GE(flush_calls, c.failing_flush) << "the failing flush was never made";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(test::ReadFile(target), c.replaced ? content : test::ToBytes("the old content\n"));
    if (c.replaced) {
      EXPECT_FALSE(output.DurabilityConfirmed());
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target"});
  }
}

// Without replacing: a name that comes to exist before the new file is put in place is left as
// it is, and the refusal says so.
TEST_F(ReplaceFault, WithoutReplacingANameTakenMeanwhileIsLeftAlone) {
  test::TempDir dir;
  const std::string target = dir.File("target");
  OutputFile output;
  OutputOptions options;
  options.replace = false;
  ASSERT_EQ(output.Open(target.c_str(), OutputFile::kDefaultNewFileMode, options), ZAV_OK);
  const test::Bytes content = test::ToBytes("the new content\n");
  ASSERT_EQ(output.Write(content.data(), content.size()), ZAV_OK);
  test::WriteFile(target, "made meanwhile\n");
  EXPECT_EQ(output.Commit(), ZAV_WRITE_FAILED);
  EXPECT_TRUE(output.RefusedExisting());
  EXPECT_EQ(test::ReadFile(target), test::ToBytes("made meanwhile\n"));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace zav
