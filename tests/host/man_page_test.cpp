// The manual page zav(1) against the tool itself: the commands and options come from the
// tool's own help texts, so a command or option added to the tool without a word in the page,
// or one left in the page after the tool dropped it, fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "support/files.h"
#include "zav_version.h"

namespace zav::test {
namespace {

std::string Help(const std::vector<std::string>& arguments) {
  RunResult run = RunProgram(ZAV_TOOL, arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// A command is a word of the tool's help that `zav WORD --help` accepts with a help text of
// its own, which names it.
std::vector<std::string> Commands(const std::string& tool_help) {
  std::set<std::string> words;
  static const std::regex kWord("[a-z][a-z0-9]*");
  for (std::sregex_iterator it(tool_help.begin(), tool_help.end(), kWord), end; it != end; ++it) {
    words.insert(it->str());
  }
  std::vector<std::string> commands;
  for (const std::string& word : words) {
    RunResult run = RunProgram(ZAV_TOOL, {word, "--help"});
    if (run.status == 0 && run.out != tool_help &&
        run.out.find("zav " + word) != std::string::npos) {
      commands.push_back(word);
    }
  }
  return commands;
}

std::set<std::string> LongOptions(const std::string& text) {
  std::set<std::string> options;
  static const std::regex kOption("--[a-z][a-z0-9-]*[a-z0-9]");
  for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it) {
    options.insert(it->str());
  }
  return options;
}

// The page's text as a reader sees it: without comments, font changes and the escapes that
// keep roff from breaking or hyphenating words.
std::string PageText() {
  Bytes bytes = ReadFile(ZAV_MAN_PAGE);
  std::istringstream source(std::string(bytes.begin(), bytes.end()));
  std::string text;
  for (std::string line; std::getline(source, line);) {
    if (line.starts_with(".\\\"")) continue;
    text += line + "\n";
  }
  text = std::regex_replace(text, std::regex(R"(\\f(\[[A-Z]*\]|\(..|.))"), "");
  text = std::regex_replace(text, std::regex(R"(\\[&|])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// `word` stands alone in text: not as a piece of a longer name or option.
bool Mentions(const std::string& text, const std::string& word) {
  static const std::string kNameCharacters = "abcdefghijklmnopqrstuvwxyz0123456789-";
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool starts = at == 0 || kNameCharacters.find(text[at - 1]) == std::string::npos;
    std::size_t after = at + word.size();
    bool ends = after == text.size() || kNameCharacters.find(text[after]) == std::string::npos;
    if (starts && ends) return true;
  }
  return false;
}

class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_help_ = Help({"--help"});
    commands_ = Commands(tool_help_);
    options_ = LongOptions(tool_help_);
    for (const std::string& command : commands_) {
      for (const std::string& option : LongOptions(Help({command, "--help"}))) {
        options_.insert(option);
      }
    }
    page_ = PageText();
  }

  std::string tool_help_;
  std::vector<std::string> commands_;
  std::set<std::string> options_;
  std::string page_;
};

TEST_F(ManPageTest, HelpYieldsCommandsAndOptions) {
  // Without these the other tests would pass on an empty list.
  EXPECT_FALSE(commands_.empty()) << tool_help_;
  EXPECT_TRUE(options_.contains("--help")) << tool_help_;
}

TEST_F(ManPageTest, DescribesEveryCommand) {
  for (const std::string& command : commands_) {
    EXPECT_TRUE(Mentions(page_, "zav " + command)) << "no \"zav " << command << "\" in the page";
  }
}

TEST_F(ManPageTest, DescribesEveryOption) {
  for (const std::string& option : options_) {
    EXPECT_TRUE(Mentions(page_, option)) << "the page does not mention " << option;
  }
}

TEST_F(ManPageTest, MentionsOnlyOptionsTheToolHas) {
  for (const std::string& option : LongOptions(page_)) {
    EXPECT_TRUE(options_.contains(option)) << "the tool's help has no " << option;
  }
}

TEST_F(ManPageTest, HasTheSectionsOfAToolsPage) {
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "KEY FILE",
                              "FILES", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"}) {
    EXPECT_TRUE(
        std::regex_search(page_, std::regex("\n\\.SH \"?" + std::string(section) + "\"?\n")))
        << "no section " << section;
  }
}

// The command lines of the EXAMPLES section, block after block, as a reader would type them.
std::string ExampleScript(const std::string& page) {
  std::size_t start = page.find("\n.SH EXAMPLES\n");
  if (start == std::string::npos) return "";
  std::size_t end = page.find("\n.SH ", start + 1);
  std::istringstream section(page.substr(start, end - start));
  std::string script;
  bool in_example = false;
  for (std::string line; std::getline(section, line);) {
    if (line == ".EX") {
      in_example = true;
    } else if (line == ".EE") {
      in_example = false;
    } else if (in_example) {
      script += line + "\n";
    }
  }
  return script;
}

// A new user: an empty home directory (no ~/.config), no ZAV_KEY_FILE, zav on the PATH, and
// the notes.txt the examples start from in the current directory.
TEST_F(ManPageTest, ExamplesWorkAsWrittenOnAFreshAccount) {
  std::string script = ExampleScript(page_);
  ASSERT_NE(script.find("zav keygen"), std::string::npos) << script;
  TempDir dir;
  std::filesystem::create_directory(dir.File("home"));
  std::filesystem::create_directory(dir.File("work"));
  WriteFile(dir.File("work/notes.txt"), "first note\nsecond note\n");
  std::string tool_dir = std::filesystem::path(ZAV_TOOL).parent_path().string();
  RunOptions options = WithEnvironment(
      {"HOME=" + dir.File("home"), "PATH=" + tool_dir + ":/usr/bin:/bin", "ZAV_KEY_FILE"});
  RunResult run = RunProgram(
      "/bin/bash", {"-c", "set -euo pipefail\ncd '" + dir.File("work") + "'\n" + script}, options);
  EXPECT_EQ(run.status, 0) << script << "\n" << run.err;
  EXPECT_EQ(run.err, "");
  // What the examples print: cat's two lines, info's line, wc's count, then the date.
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex("first note\nsecond note\nnotes\\.txt: container, mode 1, [^\n]*\n"
                          " *2\n[^\n]+\n")))
      << run.out;
}

TEST_F(ManPageTest, NamesTheToolsVersion) {
  std::smatch title;
  ASSERT_TRUE(
      std::regex_search(page_, title, std::regex("(^|\n)\\.TH ZAV 1 \\S+ \"zav ([^\"]*)\"")))
      << "no .TH line";
  EXPECT_EQ(title[2].str(), ZAV_VERSION_TEXT);
}

}  // namespace
}  // namespace zav::test
