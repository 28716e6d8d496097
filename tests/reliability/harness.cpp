/*
 * Runs library calls in forked children and compares what each leaves behind with a table of
 * expected outcomes. Reference bytes are made once and turned into scenarios; for a scenario a
 * directory is filled, the call performed, and its result, files and open buffer checked inside
 * the child. The findings travel to the parent as text over a pipe. A child works on a copy of the
 * parent's memory, so library state and privileges changed there end with it. The order is
 * prepare, perform, check, because the check compares against the prepared files.
 */
#include "reliability/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "zav_host.h"

namespace zav::reliability {
namespace {

namespace fs = std::filesystem;

// A pipe may take only part of the text, so this loops on the remainder. An error ends it
// silently; the parent notices when the "R " line is missing.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Stops at end of file, which a pipe reports only once every copy of its write end is closed,
// including copies inherited by processes the child forks.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Writes one "R" line, then one "P" line per problem. Newlines inside a problem become spaces,
// since Parse works line by line: result 0, 3 injected faults and the problem "a\nb" give "R 0
// 3\nP a b\n".
std::string Serialise(const ChildLog& log) {
  std::string text = "R " + std::to_string(log.result) + " " + std::to_string(log.injected) + "\n";
  for (std::string problem : log.problems) {
    std::replace(problem.begin(), problem.end(), '\n', ' ');
    text += "P " + problem + "\n";
  }
  return text;
}

// Reverses Serialise. Without an "R " line complete stays false, which separates a child that died
// before reporting from one that reports result 0. Lines with another prefix are ignored.
ChildLog Parse(const std::string& text, bool* complete) {
  ChildLog log;
  std::istringstream in(text);
  std::string line;
  *complete = false;
  while (std::getline(in, line)) {
    if (line.rfind("R ", 0) == 0) {
      std::istringstream fields(line.substr(2));
      fields >> log.result >> log.injected;
      *complete = true;
    } else if (line.rfind("P ", 0) == 0) {
      log.problems.push_back(line.substr(2));
    }
  }
  return log;
}

// The mask can only be read by setting it, so it is 0 for a moment and then restored. It belongs
// to the whole process: a file created by another thread in between would get the wrong mode.
unsigned CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Follows symbolic links and drops the file type bits, so 0100640 becomes 0640. A failed stat
// gives 0, which matches no mode used in StandardScenarios.
unsigned ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

bool BecomeUnprivileged() {
  if (geteuid() != 0) return true;
  // The user ID goes last: once it is dropped, the process may no longer change its groups.
  // Setting the real, effective and saved IDs together leaves no root ID to switch back to.
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

// An exception from body becomes a problem while the child still exits with 0, so completed can be
// true for a failed run; callers must look at log.problems as well.
ChildReport RunInChild(const std::function<void(ChildLog&)>& body, bool unprivileged,
                       int timeout_seconds) {
  ChildReport report;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    report.log.problems.push_back("pipe failed");
    return report;
  }
  // Text still buffered in stdio would be copied by fork and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    // The default action of SIGALRM ends the process, so a blocked call shows up in the parent as
    // that signal.
    alarm(static_cast<unsigned>(timeout_seconds));
    ChildLog log;
    try {
      if (unprivileged && !BecomeUnprivileged()) {
        log.problems.push_back("cannot become the unprivileged user");
      } else {
        body(log);
      }
    } catch (const std::exception& e) {
      log.problems.push_back(std::string("exception: ") + e.what());
    }
    WriteAll(pipe_fds[1], Serialise(log));
    // Skips the exit handlers and static destructors inherited from the parent, among them those
    // of the test framework.
    _exit(0);
  }
  // While the parent holds its own write end open, ReadAll would never see end of file.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    report.log.problems.push_back("fork failed");
    return report;
  }
  // Reading comes before waitpid: a report larger than the pipe's capacity would block the child
  // in write while the parent waited for it to exit.
  std::string text = ReadAll(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  bool complete = false;
  report.log = Parse(text, &complete);
  if (WIFSIGNALED(status)) report.signal = WTERMSIG(status);
  // Both halves are needed: a body that calls exit(0) itself ends with status 0 but sends no "R "
  // line.
  report.completed = complete && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!report.completed) {
    report.log.problems.push_back(report.signal == SIGALRM ? "the child timed out: a call blocked"
                                  : report.signal != 0     ? "the child was killed by signal " +
                                                             std::to_string(report.signal)
                                                       : "the child did not finish");
  }
  return report;
}

// Returns nullptr when the scenario does not start with this file, which CheckOutcome takes to
// mean a new output. The pointer refers into files and is valid only while that vector is
// unchanged.
const Scenario::File* Scenario::Initial(const std::string& file) const {
  for (const File& f : files) {
    if (f.name == file) return &f;
  }
  return nullptr;
}

Contents MakeContents(std::size_t lines) {
  Contents contents;
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "record " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  }
  contents.plain = test::ToBytes(text);
  contents.old = test::ToBytes("older content that a failed call must leave in place\n");
  test::TempDir dir;
  ChildReport made = RunInChild([&](ChildLog& log) {
    test::Host host;
    log.Check(host.Init() == ZAV_OK, "init");
    test::WriteFile(dir.File("plain"), contents.plain);
    log.result = zav_u32EncodeFile(host.Response(), dir.File("plain").c_str(),
                                   dir.File("container").c_str());
  });
  if (!made.completed || made.log.result != ZAV_OK || !made.log.problems.empty()) {
    throw std::runtime_error("cannot make the reference container: " + Describe(made.log.result));
  }
  // The child's memory is gone by now, so the container comes back through the directory both
  // processes share.
  contents.container = test::ReadFile(dir.File("container"));
  return contents;
}

// Tests depend on this list beyond its contents: one takes the entry at index 3, encoding over an
// existing file, and another looks for the name "open a container". Reordering or renaming entries
// affects them.
std::vector<Scenario> StandardScenarios(const Contents& c) {
  using K = Scenario::Kind;
  // These expected bytes are fixed here, while c.container is whatever the library itself wrote. A
  // change to the format of an empty container therefore has to be made here too.
  const Bytes empty_container = {0x5A, 0x41, 0x56, 0x2A, 0x00, 0x4E, 0x58, 0x01, 0, 0, 0, 0};
  // Existing outputs get mode 0640 rather than the default 0644, so losing the old mode is
  // visible. Output and written differ only for the symbolic link, where the content must land in
  // its target.
  std::vector<Scenario> all = {
      {"open a plain file",
       K::kOpen,
       {{"plain.txt", c.plain}},
       {},
       "plain.txt",
       "",
       "",
       c.plain,
       {}},
      {"open a container",
       K::kOpen,
       {{"data.zav", c.container}},
       {},
       "data.zav",
       "",
       "",
       c.plain,
       {}},
      {"encode to a new path",
       K::kEncode,
       {{"plain.txt", c.plain}},
       {},
       "plain.txt",
       "out.zav",
       "out.zav",
       c.container,
       {}},
      {"encode over an existing file",
       K::kEncode,
       {{"plain.txt", c.plain}, {"out.zav", c.old, 0640}},
       {},
       "plain.txt",
       "out.zav",
       "out.zav",
       c.container,
       {}},
      {"encode through a symbolic link",
       K::kEncode,
       {{"plain.txt", c.plain}, {"real.zav", c.old, 0640}},
       {{"link.zav", "real.zav"}},
       "plain.txt",
       "link.zav",
       "real.zav",
       c.container,
       {}},
      {"encode onto its own source",
       K::kEncode,
       {{"plain.txt", c.plain, 0640}},
       {},
       "plain.txt",
       "plain.txt",
       "plain.txt",
       c.container,
       {}},
      {"encode an empty file",
       K::kEncode,
       {{"empty.txt", {}}},
       {},
       "empty.txt",
       "empty.zav",
       "empty.zav",
       empty_container,
       {}},
      {"decode to a new path",
       K::kDecode,
       {{"data.zav", c.container}},
       {},
       "data.zav",
       "plain.txt",
       "plain.txt",
       c.plain,
       {}},
      {"decode over an existing file",
       K::kDecode,
       {{"data.zav", c.container}, {"plain.txt", c.old, 0640}},
       {},
       "data.zav",
       "plain.txt",
       "plain.txt",
       c.plain,
       {}},
      {"decode onto its own source",
       K::kDecode,
       {{"data.zav", c.container, 0640}},
       {},
       "data.zav",
       "data.zav",
       "data.zav",
       c.plain,
       {}},
  };
  return all;
}

void Prepare(const std::string& dir, const Scenario& scenario) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  for (const Scenario::File& file : scenario.files) {
    std::string path = dir + "/" + file.name;
    test::WriteFile(path, file.content);
    // An explicit chmod gives the exact mode whatever the umask is.
    if (chmod(path.c_str(), file.mode) != 0) throw std::runtime_error("chmod " + path);
  }
  for (const Scenario::Link& link : scenario.links) {
    std::string path = dir + "/" + link.name;
    if (symlink(link.target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink");
  }
}

// Paths and the response are prepared before arm(), so the harness's own allocations for them do
// not count as fault points. The default branch handles kDecode, so result is set on every path.
uint32_t Perform(const Scenario& scenario, const std::string& dir, test::Host& host,
                 const std::function<void()>& arm, const std::function<void()>& disarm) {
  const std::string source = dir + "/" + scenario.source;
  const std::string output = dir + "/" + scenario.output;
  const uint32_t response = host.Response();
  uint32_t result;
  arm();
  switch (scenario.kind) {
    case Scenario::kOpen:
      result = zav_u32OpenFile(response, source.c_str());
      break;
    case Scenario::kEncode:
      result = zav_u32EncodeFile(response, source.c_str(), output.c_str());
      break;
    default:
      result = zav_u32DecodeFile(response, source.c_str(), output.c_str());
      break;
  }
  disarm();
  return result;
}

// Stays in the same process with the same host, so state damaged by the earlier failure would
// show. Perform gets no arm function here, so the caller must have disarmed its faults already.
void CheckRetrySucceeds(ChildLog& log, const Scenario& scenario, const std::string& dir,
                        test::Host& host) {
  Prepare(dir, scenario);
  uint32_t again = Perform(scenario, dir, host);
  log.Check(again == ZAV_OK, "the next call failed: " + Describe(again));
  CheckOutcome(log, scenario, dir, host, again);
}

void CheckOutcome(ChildLog& log, const Scenario& s, const std::string& dir, test::Host& host,
                  uint32_t result) {
  const bool ok = result == ZAV_OK;
  // A set, because written may already be among the initial files. A successful open adds no name,
  // and a failed call must leave exactly the initial names.
  std::set<std::string> expected;
  for (const auto& f : s.files) expected.insert(f.name);
  for (const auto& l : s.links) expected.insert(l.name);
  if (ok && s.kind != Scenario::kOpen) expected.insert(s.written);
  std::set<std::string> actual;
  for (const std::string& name : ListNames(dir)) actual.insert(name);
  for (const std::string& name : actual) {
    log.Check(
        expected.count(name) == 1,
        (IsTemporaryName(name) ? "a temporary file was left: " : "an unexpected entry: ") + name);
  }
  for (const std::string& name : expected) {
    log.Check(actual.count(name) == 1, "missing after the call: " + name);
  }
  // Uses lstat, since stat would follow the link and miss that a regular file had replaced it.
  for (const auto& l : s.links) {
    struct stat info;
    log.Check(lstat((dir + "/" + l.name).c_str(), &info) == 0 && S_ISLNK(info.st_mode),
              "the link " + l.name + " is no longer a symbolic link");
  }

  if (s.kind == Scenario::kOpen) {
    if (ok) {
      std::vector<std::string> lines = ReadAllLines(host);
      bool matches = lines == SplitLines(s.new_content);
      for (const Bytes& other : s.open_alternatives)
        matches = matches || lines == SplitLines(other);
      log.Check(matches,
                "the open file hands out other text (" + std::to_string(lines.size()) + " lines)");
    } else {
      // Eight bytes are enough, as only the result code matters here.
      char line[8];
      uint32_t read = zav_u32ReadLine(host.Response(), line, sizeof line);
      log.Check(read == ZAV_NOT_OPEN, "a failed open left a file open: " + Describe(read));
    }
    // Releases the open buffer, so a caller that counts outstanding allocations must do so after
    // this check, not before.
    zav_Free();
    return;
  }

  const Scenario::File* before = s.Initial(s.written);
  const std::string written = dir + "/" + s.written;
  if (ok) {
    log.Check(test::FileExists(written) && test::ReadFile(written) == s.new_content,
              "the output does not hold the complete new content");
    // An overwritten file keeps its mode; a new one gets 0666 less the umask, for example 0644
    // with a umask of 022.
    unsigned want = before != nullptr ? before->mode : 0666 & ~CurrentUmask();
    log.Check(ModeOf(written) == want,
              "output mode " + Octal(ModeOf(written)) + ", expected " + Octal(want));
  } else if (before != nullptr) {
    log.Check(test::FileExists(written) && test::ReadFile(written) == before->content,
              "a failed call changed the output");
    log.Check(ModeOf(written) == before->mode, "a failed call changed the output's mode");
  } else {
    log.Check(!test::FileExists(written), "a failed call created the output");
  }
  // When source and output are the same file, the checks above have already covered its content.
  if (s.source != s.written) {
    const Scenario::File* source = s.Initial(s.source);
    log.Check(source != nullptr && test::ReadFile(dir + "/" + s.source) == source->content,
              "the source changed");
  }
}

// Run before faults are armed, this keeps the key file's reads from being counted as fault points.
// A test of key loading must leave it out. The exception reaches the parent as a problem through
// RunInChild.
void KeyCipher(test::Host& host) {
  uint32_t result = zav_u32EncodeFile(host.Response(), "/dev/null", "/dev/null");
  if (result != ZAV_OK) throw std::runtime_error("cannot key the cipher: " + Describe(result));
}

std::vector<std::string> ReadAllLines(test::Host& host) {
  std::vector<std::string> lines;
  std::vector<char> buffer(1 << 16);
  std::string pending;
  // Bounds the loop at 4194304 reads, so a reader that never reports an end cannot hang the test
  // here.
  for (int guard = 0; guard < 1 << 22; ++guard) {
    uint32_t result =
        zav_u32ReadLine(host.Response(), buffer.data(), static_cast<uint32_t>(buffer.size()));
    // The line did not fit the buffer; its pieces are collected in pending until a read returns
    // ZAV_OK.
    if (result == ZAV_LINE_TRUNCATED) {
      pending += buffer.data();
      continue;
    }
    if (result != ZAV_OK) break;
    lines.push_back(pending + buffer.data());
    pending.clear();
  }
  return lines;
}

// Computes the expected lines independently of the library. "a\r\nb\n\nc" gives "a", "b", "" and
// "c".
std::vector<std::string> SplitLines(const Bytes& content) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < content.size(); ++i) {
    uint8_t byte = content[i];
    if (byte != '\n' && byte != '\r' && byte != '\0') {
      line.push_back(static_cast<char>(byte));
      continue;
    }
    // Skips the LF of a CR LF pair, which would otherwise add an empty line.
    if (byte == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
    lines.push_back(line);
    line.clear();
  }
  // Text after the last terminator is a line only if it is not empty, so "a\n" gives one line, not
  // two.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The whole name must match. CheckOutcome uses this only to word its message; any unexpected entry
// is a problem either way.
bool IsTemporaryName(const std::string& name) {
  static const std::regex pattern("\\.zav-tmp-[0-9a-f]{16}");
  return std::regex_match(name, pattern);
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Describe(uint32_t code) {
  return std::string(zav_result_name(code)) + " (" + std::to_string(code) + ")";
}

std::string Octal(unsigned mode) {
  // The longest 32-bit value needs 11 octal digits, so with the leading 0 and the terminator 16
  // bytes suffice.
  char text[16];
  std::snprintf(text, sizeof text, "0%o", mode);
  return text;
}

}  // namespace zav::reliability
