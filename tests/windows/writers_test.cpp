// Writers that meet on one target, and writers that die: two processes replacing one target
// both succeed and leave one of their contents whole; a process killed at any moment of an
// encode or a decode leaves the old or the new target and nothing else beside it; a killed
// `zav cat -` leaves no copy of its standard input in the temporary folder.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/files.h"
#include "support/host.h"
#include "wide_files.h"
#include "zav.h"

namespace zav::test {
namespace {

Bytes Text(std::size_t size, char seed) {
  Bytes text(size);
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = (i % 61 == 60)
                  ? '\n'
                  : static_cast<uint8_t>('a' + (static_cast<std::size_t>(seed) + i * 7) % 26);
  }
  return text;
}

std::wstring Child() { return BesideThisProgram(L"zav_windows_writer_child.exe"); }

struct Mode {
  const char* name;
  bool encode;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

const Mode kModes[] = {{"Encode", true}, {"Decode", false}};

class Writers : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Init(), ZAV_OK); }

  // A source for the mode and what it writes: a plain file and its container.
  void MakeSource(const std::string& name, std::size_t size, char seed, std::string* source,
                  Bytes* written) {
    std::string plain = dir_.File(name + ".txt");
    std::string container = dir_.File(name + ".zav");
    WriteFile(plain, Text(size, seed));
    ASSERT_EQ(zav_u32EncodeFile(host_.Response(), plain.c_str(), container.c_str()), ZAV_OK);
    bool encode = GetParam().encode;
    *source = encode ? plain : container;
    *written = ReadFile(encode ? container : plain);
    // Only the source stays in the folder.
    DeleteFileA((encode ? container : plain).c_str());
  }

  ChildProcess* Start(const std::string& source, const std::string& target, int count) {
    children_.push_back(std::make_unique<ChildProcess>(
        Child(),
        std::vector<std::wstring>{GetParam().encode ? L"encode" : L"decode", WideOf(source),
                                  WideOf(target), std::to_wstring(count)}));
    return children_.back().get();
  }

  Host host_;
  TempDir dir_;
  std::string target_ = dir_.File("target");
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

TEST_P(Writers, TwoProcessesOnOneTargetBothSucceedAndOneContentStandsWhole) {
  std::string first_source, second_source;
  Bytes first, second;
  MakeSource("first", 200000, 1, &first_source, &first);
  MakeSource("second", 300000, 2, &second_source, &second);
  constexpr int kWrites = 40;
  ChildProcess* a = Start(first_source, target_, kWrites);
  ChildProcess* b = Start(second_source, target_, kWrites);
  ASSERT_TRUE(a->started() && b->started()) << a->start_error() << " " << b->start_error();
  // Exit status: the number of writes that failed; the output tells each write's result.
  std::string a_output = a->RestOfOutput();
  std::string b_output = b->RestOfOutput();
  EXPECT_EQ(a->Wait(), 0u) << a_output;
  EXPECT_EQ(b->Wait(), 0u) << b_output;
  Bytes now = ReadFile(target_);
  EXPECT_TRUE(now == first || now == second) << "a target of " << now.size() << " bytes";
  std::vector<std::string> want = {"target", GetParam().encode ? "first.txt" : "first.zav",
                                   GetParam().encode ? "second.txt" : "second.zav"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dir_.Entries(), want);
}

TEST_P(Writers, AKillAtAnyMomentLeavesTheOldOrTheNewTargetAndNothingElse) {
  std::string source;
  Bytes written;
  MakeSource("source", 16 << 20, 3, &source, &written);
  Bytes old = Text(1000, 9);
  WriteFile(target_, old);
  // How long one write takes here, from the moment the child is ready.
  ChildProcess* once = Start(source, target_, 1);
  ASSERT_FALSE(once->WaitForLine("ready").empty());
  std::string done = once->WaitForLine("done");
  ASSERT_FALSE(done.empty()) << "the write did not succeed";
  ASSERT_EQ(once->Wait(), 0u);
  long duration = std::atol(done.c_str() + 5);
  // Points spread over two writes: before, during and after the first; the last one once the
  // child has told that a write is complete. The first and the last see the old and the new
  // target whatever a write does, so only the points between them count the sides seen.
  constexpr int kPoints = 24;
  int leftovers = 0, old_seen = 0, new_seen = 0;
  for (int point = 0; point < kPoints; ++point) {
    WriteFile(target_, old);
    ChildProcess child(Child(), {GetParam().encode ? L"encode" : L"decode", WideOf(source),
                                 WideOf(target_), L"0"});
    ASSERT_TRUE(child.started()) << child.start_error();
    ASSERT_FALSE(child.WaitForLine("ready").empty());
    long delay = duration * 2 * point / kPoints;
    if (point == kPoints - 1) {
      ASSERT_FALSE(child.WaitForLine("done").empty());
    } else {
      Sleep(static_cast<DWORD>(delay));
    }
    child.Kill();
    std::vector<std::string> entries = dir_.Entries();
    std::vector<std::string> want = {"target", GetParam().encode ? "source.txt" : "source.zav"};
    std::sort(want.begin(), want.end());
    if (entries != want) ++leftovers;
    EXPECT_EQ(entries, want) << "killed after " << delay << " ms";
    Bytes now = ReadFile(target_);
    EXPECT_TRUE(now == old || now == written) << "a target of " << now.size() << " bytes";
    if (point > 0 && point < kPoints - 1) {
      old_seen += now == old;
      new_seen += now == written;
    }
    // Whatever a kill left is cleared for the next point.
    for (const std::string& name : entries) {
      if (std::find(want.begin(), want.end(), name) == want.end()) {
        DeleteFileA(dir_.File(name).c_str());
      }
    }
  }
  std::printf(
      "kill sweep (%s, %ld ms a write): %d points, %d with leftovers; of the %d middle points, "
      "old %d, new %d\n",
      GetParam().name, duration, kPoints, leftovers, kPoints - 2, old_seen, new_seen);
  // The middle points saw both sides of the replacement, or the sweep proved nothing.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Writers, ::testing::ValuesIn(kModes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StandardInputCopy, GoesWithAKilledTool) {
  TempDir temporary;
  std::wstring folder = WideOf(temporary.path());
  std::vector<std::wstring> environment = {L"TEMP=" + folder, L"TMP=" + folder};
  {
    ChildProcess tool(WideOf(ZAV_TOOL), {L"cat", L"-"}, environment, true);
    ASSERT_TRUE(tool.started()) << tool.start_error();
    std::string text(100000, 'x');
    ASSERT_TRUE(tool.WriteInput(text));
    // The tool is still reading its input, which it has begun to copy. The copy appears within
    // milliseconds once the tool runs; the bound is for a tool that never makes one, and leaves
    // room for a start that takes seconds on a loaded machine.
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (temporary.Entries().empty() && GetTickCount64() < deadline) Sleep(20);
    ASSERT_EQ(temporary.Entries().size(), 1u) << "no copy of standard input was made";
    tool.Kill();
  }
  EXPECT_EQ(temporary.Entries(), std::vector<std::string>{});
  // Left to end, it prints what came in and takes its copy along as well.
  ChildProcess tool(WideOf(ZAV_TOOL), {L"cat", L"-"}, environment, true);
  ASSERT_TRUE(tool.started()) << tool.start_error();
  ASSERT_TRUE(tool.WriteInput("one\ntwo\n")) << GetLastError();
  tool.CloseInput();
  EXPECT_EQ(tool.WaitForLine("one"), "one");
  EXPECT_EQ(tool.WaitForLine("two"), "two");
  EXPECT_EQ(tool.Wait(), 0u);
  EXPECT_EQ(temporary.Entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zav::test
