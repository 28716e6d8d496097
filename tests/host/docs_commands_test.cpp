// The commands of the README and of docs/ as a reader types them: every code block marked
//   <!-- test: run -->            or    <!-- test: run, expect "TEXT" -->
// right above it runs, with the blocks of one document one after the other, from a folder laid
// out as a clone after the default build (build/default is this build; examples/ and bindings/
// are the sources'), on a fresh account: no key variable, an empty home, the system's PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/files.h"

namespace zav::test {
namespace {

namespace fs = std::filesystem;

struct Block {
  std::string commands;
  std::string expected;  // a text the block's standard output holds; "" for none
};

// The marked blocks of a Markdown text: indented by four spaces or fenced with ```.
std::vector<Block> MarkedBlocks(const std::string& text) {
  static const std::regex kMark(R"re(<!-- test: run(, expect "([^"]*)")? -->)re");
  std::vector<Block> blocks;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch mark;
    if (!std::regex_match(line, mark, kMark)) continue;
    Block block{"", mark[2].str()};
    std::getline(lines, line);
    if (line.starts_with("```")) {
      while (std::getline(lines, line) && !line.starts_with("```")) block.commands += line + "\n";
    } else {
      do {
        if (!line.starts_with("    ")) break;
        block.commands += line.substr(4) + "\n";
      } while (std::getline(lines, line));
    }
    blocks.push_back(block);
  }
  return blocks;
}

std::string Text(const fs::path& path) {
  Bytes bytes = ReadFile(path.string());
  return std::string(bytes.begin(), bytes.end());
}

std::vector<fs::path> Documents() {
  std::vector<fs::path> documents = {fs::path(ZAV_SOURCE_DIR) / "README.md"};
  for (const auto& entry : fs::directory_iterator(fs::path(ZAV_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  }
  return documents;
}

TEST(DocsCommands, TheMarksFindTheirBlocks) {
  // A mark without a block under it, or a block the parser cuts short, would test nothing.
  std::vector<Block> blocks = MarkedBlocks(
      "text\n<!-- test: run, expect \"b\" -->\n    echo a\n    echo b\n\nmore\n"
      "<!-- test: run -->\n```sh\ntrue\n```\n<!-- not a mark -->\n    false\n");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].commands, "echo a\necho b\n");
  EXPECT_EQ(blocks[0].expected, "b");
  EXPECT_EQ(blocks[1].commands, "true\n");
  EXPECT_EQ(blocks[1].expected, "");
  int marked = 0;
  for (const fs::path& document : Documents()) {
    for (const Block& block : MarkedBlocks(Text(document))) {
      EXPECT_FALSE(block.commands.empty()) << document << ": a mark without a block";
      ++marked;
    }
  }
  EXPECT_GT(marked, 0) << "no document marks a block";
}

TEST(DocsCommands, RunAsWritten) {
  for (const fs::path& document : Documents()) {
    std::vector<Block> blocks = MarkedBlocks(Text(document));
    if (blocks.empty()) continue;
    SCOPED_TRACE(document.string());
    TempDir dir;
    const fs::path clone = fs::path(dir.path()) / "clone";
    fs::create_directories(clone / "build");
    fs::create_directory(fs::path(dir.path()) / "home");
    fs::create_directory_symlink(ZAV_BUILD_DIR, clone / "build" / "default");
    fs::create_directory_symlink(fs::path(ZAV_SOURCE_DIR) / "examples", clone / "examples");
    // A copy: pip builds in the folder it is given.
    fs::create_directory(clone / "bindings");
    fs::copy(fs::path(ZAV_SOURCE_DIR) / "bindings" / "python", clone / "bindings" / "python",
             fs::copy_options::recursive);
    // One shell, as a reader types the blocks one after the other; a line between them tells
    // each block's output.
    const std::string kBetween = "--- next block ---";
    std::string script = "set -euo pipefail\ncd '" + clone.string() + "'\n";
    for (const Block& block : blocks) script += "echo '" + kBetween + "'\n" + block.commands;
    RunOptions options = WithEnvironment(
        {"HOME=" + dir.File("home"), "PATH=/usr/bin:/bin", "ZAV_KEY_FILE", "ZAV_LIBRARY",
         "CREDENTIALS_DIRECTORY", "LD_LIBRARY_PATH", "PIP_CONFIG_FILE=/dev/null",
         "PIP_DISABLE_PIP_VERSION_CHECK=1", "PYTHONDONTWRITEBYTECODE=1"});
    options.timeout_seconds = 300;
    RunResult run = RunProgram("/bin/bash", {"-c", script}, options);
    EXPECT_EQ(run.status, 0) << script << "\n" << run.out << run.err;
    std::vector<std::string> outputs;
    for (std::size_t at = run.out.find(kBetween); at != std::string::npos;) {
      std::size_t start = at + kBetween.size() + 1;
      at = run.out.find(kBetween, start);
      outputs.push_back(run.out.substr(start, at == std::string::npos ? at : at - start));
    }
    ASSERT_EQ(outputs.size(), blocks.size()) << run.out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].expected.empty()) continue;
      EXPECT_NE(outputs[i].find(blocks[i].expected), std::string::npos)
          << "no \"" << blocks[i].expected << "\" in what\n"
          << blocks[i].commands << "printed:\n"
          << outputs[i];
    }
  }
}

}  // namespace
}  // namespace zav::test
