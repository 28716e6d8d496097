// Runs one library operation in a child process under a fault, and checks what it left behind:
// the result code, the output path (old bytes or the complete new ones), stray files, the open
// buffer, descriptors and, for the caller, leaks.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/host.h"

namespace zav::reliability {

using test::Bytes;

// What a child found. Checks run in the child (they need its library state); the parent turns
// every problem into a test failure.
struct ChildLog {
  uint32_t result = 0;
  long injected = 0;
  std::vector<std::string> problems;

  void Check(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
};

struct ChildReport {
  ChildLog log;
  bool completed = false;  // the body ran to its end and the child exited 0
  int signal = 0;          // the signal that ended the child, if any
};

// Runs body in a forked child with an alarm of timeout_seconds (a call that blocks ends as
// SIGALRM). With unprivileged set, a root child first becomes nobody (65534), so permission bits
// apply; a non-root child stays who it is.
ChildReport RunInChild(const std::function<void(ChildLog&)>& body, bool unprivileged = false,
                       int timeout_seconds = 30);

// The user tests drop to when they run as root.
inline constexpr uid_t kNobody = 65534;
bool BecomeUnprivileged();

// One operation on files in a directory, and what it must leave there.
struct Scenario {
  enum Kind { kOpen, kEncode, kDecode };
  struct File {
    std::string name;
    Bytes content;
    unsigned mode = 0644;
  };
  struct Link {
    std::string name;
    std::string target;
  };

  std::string name;
  Kind kind = kOpen;
  std::vector<File> files;
  std::vector<Link> links;
  std::string source;
  std::string output;   // the path handed to the library (encode, decode)
  std::string written;  // the file whose content changes; output unless output is a link
  Bytes new_content;    // the output's content on success, or the open file's text
  // Other text a successful open may hand out under a fault (the raw bytes read as plain).
  std::vector<Bytes> open_alternatives;

  const File* Initial(const std::string& file) const;
};

// The plain text, its container, and older bytes for an existing output.
struct Contents {
  Bytes plain;
  Bytes container;
  Bytes old;
};

// A few kilobytes of lines, the container the library writes for them, and unrelated old bytes.
// The container is made in a child process, so the caller's cipher stays unkeyed.
Contents MakeContents(std::size_t lines);

// A parameterised suite whose cases share one set of contents, made once for the suite.
template <typename Param>
class SharedContentsTest : public ::testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() { contents_ = new Contents(MakeContents(60)); }
  static void TearDownTestSuite() {
    delete contents_;
    contents_ = nullptr;
  }
  static inline Contents* contents_ = nullptr;
};

// Open a plain file and a container; encode and decode to a new path, over an existing file,
// through a symbolic link, onto their own source; encode an empty file.
std::vector<Scenario> StandardScenarios(const Contents& contents);

// Empties dir and creates the scenario's files and links.
void Prepare(const std::string& dir, const Scenario& scenario);

// Calls the scenario's export with a fresh response, with arm() and disarm() around only the
// call itself.
uint32_t Perform(
    const Scenario& scenario, const std::string& dir, test::Host& host,
    const std::function<void()>& arm = [] {}, const std::function<void()>& disarm = [] {});

// Checks the directory and, for an open, the open buffer (which it then releases) after a call
// that returned result.
void CheckOutcome(ChildLog& log, const Scenario& scenario, const std::string& dir, test::Host& host,
                  uint32_t result);

// The library keeps working after a failure: prepares the scenario afresh, performs it without
// faults and checks that it succeeds with the complete outcome.
void CheckRetrySucceeds(ChildLog& log, const Scenario& scenario, const std::string& dir,
                        test::Host& host);

// Keys the cipher without touching any file but /dev/null.
void KeyCipher(test::Host& host);

// Every line the open file hands out, terminators dropped, until ZAV_END_OF_DATA.
std::vector<std::string> ReadAllLines(test::Host& host);
// The lines the line reader makes of content (LF, CR, CR LF and NUL end a line).
std::vector<std::string> SplitLines(const Bytes& content);

// A name the library gives its temporary files: .zav-tmp- and 16 lowercase hex digits.
bool IsTemporaryName(const std::string& name);
std::vector<std::string> ListNames(const std::string& dir);

std::string Describe(uint32_t code);
// A file mode as octal text with its leading 0, as messages show it.
std::string Octal(unsigned mode);

}  // namespace zav::reliability
