// What a core dump of a host would still hold once the host has read every line of a container,
// wiped its own buffer and called zav_Free(): none of the content's lines and none of the keyed
// cipher tables. zav_core_probe is that host, in a fresh process that links only the library; it
// searches every mapping a core would include.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/content_key.h"
#include "container/codec.h"
#include "host/run_program.h"
#include "support/files.h"
#include "support/process_memory.h"
#include "zav.h"

namespace zav::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Needle {
  std::string name;
  Bytes bytes;
};

// Lines that occur nowhere else: a fresh random tag in each.
std::vector<std::string> MarkerLines(std::size_t count) {
  std::random_device device;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "marker line %zu %08x%08x", i, device(), device());
    lines.push_back(tag);
  }
  return lines;
}

uint64_t Checksum(const std::vector<std::string>& lines) {
  uint64_t checksum = 0xCBF29CE484222325ull;
  for (const std::string& line : lines) {
    for (char c : line + "\n") checksum = (checksum ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  }
  return checksum;
}

Bytes BytesOf(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return Bytes(bytes, bytes + size);
}

// The keyed tables as the library holds them: the P-array, the start of the first S-box and the
// start of the merged table that bulk work on large content builds from the first two.
std::vector<Needle> CipherNeedles(const BlowfishContext& keyed) {
  uint32_t merged[16];
  for (uint32_t h = 0; h < 16; ++h) merged[h] = keyed.s[0][h >> 8] + keyed.s[1][h & 0xFF];
  return {{"the keyed P-array", BytesOf(keyed.p, sizeof keyed.p)},
          {"the keyed first S-box", BytesOf(keyed.s[0], 64)},
          {"the merged table", BytesOf(merged, sizeof merged)}};
}

class CoreImage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&cipher_, 0, sizeof cipher_);
    ASSERT_EQ(u32InitCipher(cipher_), ZAV_OK);
  }
  void TearDown() override { ReleaseCipher(cipher_); }

  // A container of the lines; the marker lines are spread through filler lines when there are
  // more lines than markers.
  void MakeContainer(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    Bytes plain = ToBytes(text);
    ASSERT_EQ(u32EncodeToFile(*cipher_.context, plain.data(), static_cast<uint32_t>(plain.size()),
                              container_.c_str()),
              ZAV_OK);
  }

  void WriteNeedles(const std::vector<Needle>& needles) {
    Bytes records;
    for (const Needle& n : needles) {
      auto size = static_cast<uint32_t>(n.bytes.size());
      Bytes length = BytesOf(&size, sizeof size);
      records.insert(records.end(), length.begin(), length.end());
      records.insert(records.end(), n.bytes.begin(), n.bytes.end());
    }
    WriteFile(needles_path_, records);
  }

  // Runs the probe and returns the names of the needles it found. With midway_lines, the probe
  // reads only that many lines and searches while the file is open, the library's own content
  // buffers included.
  std::vector<std::string> Probe(const std::vector<std::string>& lines,
                                 const std::vector<Needle>& needles, bool plant = false,
                                 bool session = false, std::size_t midway_lines = 0) {
    std::vector<std::string> args = {needles_path_, container_};
    if (plant) args.push_back("--plant");
    if (session) args.push_back("--session");
    if (midway_lines != 0) {
      args.push_back("--midway");
      args.push_back(std::to_string(midway_lines));
    }
    // The search reads every mapping a byte at a time: natively within a second, under an
    // emulator on a busy machine for a minute or more. The limit is there for a hang alone.
    RunOptions options;
    options.timeout_seconds = 300;
    RunResult run = RunProgram(ZAV_CORE_PROBE, args, options);
    EXPECT_EQ(run.status, 0) << run.err;
    char expected[96];
    std::snprintf(expected, sizeof expected, "lines %zu checksum %016llx\n", lines.size(),
                  static_cast<unsigned long long>(Checksum(lines)));
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), expected) << "the probe read it all";
    std::vector<std::string> found;
    for (std::size_t at = 0; (at = run.out.find("found ", at)) != std::string::npos;) {
      std::size_t end = run.out.find('\n', at);
      std::string line = run.out.substr(at, end - at);
      std::size_t index = std::stoul(line.substr(6));
      found.push_back(needles.at(index).name + line.substr(line.find(" in ")));
      at = end;
    }
    return found;
  }

  CipherState cipher_;
  TempDir dir_;
  std::string container_ = dir_.File("lines.zav");
  std::string needles_path_ = dir_.File("needles");
};

std::vector<Needle> LineNeedles(const std::vector<std::string>& markers) {
  std::vector<Needle> needles;
  for (const std::string& line : markers) needles.push_back({line, ToBytes(line)});
  return needles;
}

TEST_F(CoreImage, TheProbeFindsACopyLeftInAFreedBlock) {
  std::vector<std::string> lines = MarkerLines(5);
  MakeContainer(lines);
  std::vector<Needle> needles = LineNeedles(lines);
  WriteNeedles(needles);
  std::vector<std::string> found = Probe(lines, needles, /*plant=*/true);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].rfind(lines[0], 0), 0u) << found[0];
}

// The probe leaves out what the system keeps out of dumps: where that is not shown, the keyed
// tables in their own pages look dumpable.
TEST_F(CoreImage, HoldsNoLineAndNoKeyedTableAfterEveryLineIsReadAndFreed) {
  if (std::string why = WhyDumpExclusionIsNotShown(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    std::size_t filler_lines;  // between the markers
  };
  // Content of 256 KiB and more is decrypted on the merged table where the cache allows it.
  const Case cases[] = {{"five lines", 0}, {"large content", 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> markers = MarkerLines(5);
    std::vector<std::string> lines;
    for (std::size_t m = 0; m < markers.size(); ++m) {
      lines.push_back(markers[m]);
      for (std::size_t f = 0; m + 1 < markers.size() && f < c.filler_lines / 4; ++f) {
        lines.push_back("filler " + std::to_string(f));
      }
    }
    MakeContainer(lines);
    std::vector<Needle> needles = LineNeedles(markers);
    for (Needle& n : CipherNeedles(*cipher_.context)) needles.push_back(n);
    WriteNeedles(needles);
    for (const std::string& what : Probe(lines, needles)) ADD_FAILURE() << "found " << what;
  }
}

// zav::Session::read_line joins a long line from pieces that the library copies, one after the
// other, into one buffer of the session's; each piece overwrites the start of the one before. A
// host reads a line of several pieces, wipes its string and closes the session: no 16-byte run
// from anywhere in an earlier piece is left, in particular not from the part of the buffer that
// the last, shorter piece did not overwrite.
TEST_F(CoreImage, SessionLeavesNoPieceOfALongLine) {
  constexpr std::size_t kPiece = 4095;  // text per piece: the session's buffer less the NUL
  std::random_device device;
  std::string line;
  const std::size_t length = 2 * kPiece + 100;
  while (line.size() < length) line += static_cast<char>('A' + device() % 26);
  std::vector<std::string> lines = {line, "after"};
  MakeContainer(lines);
  std::vector<Needle> needles;
  for (std::size_t piece = 0; piece < 2; ++piece) {
    for (std::size_t at = 120; at + 16 <= kPiece; at += 200) {
      needles.push_back({"piece " + std::to_string(piece + 1) + " at " + std::to_string(at),
                         ToBytes(line.substr(piece * kPiece + at, 16))});
    }
  }
  WriteNeedles(needles);
  for (const std::string& what : Probe(lines, needles, false, true))
    ADD_FAILURE() << "found " << what;
}

// While a host reads a large container, the library holds its plain text only near the read
// position: neither the lines far ahead (not decrypted yet) nor those far behind (wiped once
// read past), about 1 MiB at most, not the whole content.
TEST_F(CoreImage, WhileReadingHoldsOnlyTheContentNearTheReadPosition) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the search covers every mapping, and a sanitizer's own make it take minutes";
  }
  constexpr std::size_t kLines = 100000;  // 8 MB of 80-byte lines
  constexpr std::size_t kEvery = 500;     // a marker every 40,000 bytes
  constexpr std::size_t kLineBytes = 80;
  constexpr std::size_t kMidway = 52345;  // lines read before the search
  constexpr std::size_t kHeld = 1 << 20;  // plain text the library may hold around the position
  std::vector<std::string> markers = MarkerLines(kLines / kEvery);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kLines; ++i) {
    std::string line = i % kEvery == 0 ? markers[i / kEvery] : "filler " + std::to_string(i);
    line.resize(kLineBytes - 1, '.');
    lines.push_back(line);
  }
  MakeContainer(lines);
  std::vector<Needle> needles;
  for (const std::string& line : markers) needles.push_back({line, ToBytes(line.substr(0, 40))});
  WriteNeedles(needles);

  std::vector<std::string> read(lines.begin(), lines.begin() + kMidway);
  const std::size_t position = kMidway * kLineBytes;
  std::size_t near = 0;
  for (const std::string& what : Probe(read, needles, false, false, kMidway)) {
    std::size_t index = std::stoul(what.substr(std::string("marker line ").size()));
    std::size_t offset = index * kEvery * kLineBytes;
    std::size_t distance = offset > position ? offset - position : position - offset;
    if (distance <= kHeld) {
      ++near;
    } else {
      ADD_FAILURE() << "found " << what << ", " << distance << " bytes from the read position";
    }
  }
  EXPECT_GT(near, 0u) << "the search sees the content the library holds";
}

}  // namespace
}  // namespace zav::test
