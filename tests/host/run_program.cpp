/*
 * Runs a program as a child process with chosen standard streams and environment, and hands its
 * exit status and captured output back to the caller. RunProgram opens the parent's and the
 * child's ends of the streams, spawns the child, and closes its own copies of the child's ends. It
 * then collects output until every stream ends, reaps the child and joins the thread that feeds
 * standard input. One deadline covers both the collecting and the reaping; a child that outlasts
 * it is killed and reported as an exception.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zav::test {
namespace {

// Starts from a copy of this process's environment and applies the changes in order, so a later
// change to the same name wins. "NAME=value" replaces or adds the variable, while a bare "NAME"
// only removes it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(result, [&](const std::string& e) {
      // The "=" is part of the comparison so that changing HOME leaves a variable such as HOMEPAGE
      // alone.
      return e.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

// The pointers lead into the strings themselves, so the vector passed in must outlive the result
// and stay unmodified. The closing null ends the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads every descriptor until it ends (or, for a terminal, until its other side is gone).
// False when the deadline came first; the descriptors still open are closed then.
bool Drain(std::vector<std::pair<int, std::string*>> sources,
           std::chrono::steady_clock::time_point deadline) {
  char buffer[1 << 16];
  while (!sources.empty()) {
    std::vector<pollfd> polls;
    for (auto& [fd, sink] : sources) polls.push_back({fd, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Each wait is capped at one second, which also keeps the count within poll's int. A deadline
    // already past counts as nothing ready.
    const int ready = left.count() <= 0
                          ? 0
                          : poll(polls.data(), polls.size(),
                                 static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (ready == 0) {
      // A wait that merely reached the one-second cap goes round again; only the deadline itself
      // gives up.
      if (std::chrono::steady_clock::now() < deadline) continue;
      for (auto& source : sources) close(source.first);
      return false;
    }
    // Goes backwards because erasing source i shifts those after it: the lower indexes still to be
    // visited keep matching their entries in polls.
    for (std::size_t i = polls.size(); i-- > 0;) {
      if (polls[i].revents == 0) continue;
      ssize_t got = read(polls[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        sources[i].second->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(polls[i].fd);  // end of a pipe; EIO once a terminal's last writer closed
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  return true;
}

// Whether the child has ended by the deadline; it is reaped then, with its status in *status.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;
    // Checked after waitpid, so a child that has already ended is still reaped when the deadline
    // has passed.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Fills standard input's pipe on a thread of its own. SIGPIPE is blocked on that thread, so a
// child that left makes its writes fail instead of ending the test program.
std::thread StartFeed(const std::function<void(int)>& feed, int fd) {
  return std::thread([feed, fd] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    feed(fd);
    // Closing the last writing end is what gives the child its end of input.
    close(fd);
  });
}

}  // namespace

bool PseudoTerminalsAvailable() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_strings = ChildEnvironment(options.environment);
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<char*> envp = Pointers(env_strings);

  // Close-on-exec keeps these descriptors out of the child, apart from the copies dup2 places on
  // the standard numbers, which lose the flag.
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int out_parent = -1;
  int out_child = -1;
  switch (options.standard_output) {
    case StandardOutput::kPipe: {
      int out_pipe[2];
      if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      out_parent = out_pipe[0];
      out_child = out_pipe[1];
      break;
    }
    // Output is appended to the file and result.out stays empty, since out_parent remains -1.
    case StandardOutput::kFile:
      out_child =
          open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (out_child < 0) throw std::runtime_error("cannot open " + options.stdout_file);
      break;
    case StandardOutput::kClosedPipe: {
      int out_pipe[2];
      if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      // With no reader left before the child starts, its very first write already meets a broken
      // pipe.
      close(out_pipe[0]);
      out_child = out_pipe[1];
      break;
    }
    // Leaves out_child at -1, which later has descriptor 1 closed in the child.
    case StandardOutput::kClosed:
      break;
    case StandardOutput::kTerminal: {
      out_parent = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (out_parent < 0 || grantpt(out_parent) != 0 || unlockpt(out_parent) != 0) {
        throw std::runtime_error("no pseudo-terminal");
      }
      out_child = open(ptsname(out_parent), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (out_child < 0) throw std::runtime_error("cannot open the terminal's other side");
      break;
    }
  }

  int in_child = -1;
  int feed_fd = -1;
  if (options.stdin_feed) {
    int in_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    in_child = in_pipe[0];
    feed_fd = in_pipe[1];
  } else if (!options.stdin_text.empty()) {
    int in_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Nothing drains the pipe before the child exists, so the text has to fit in the pipe's
    // buffer. Longer input belongs in stdin_feed.
    ssize_t put = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
    if (put != static_cast<ssize_t>(options.stdin_text.size())) {
      throw std::runtime_error("standard input text larger than a pipe");
    }
    close(in_pipe[1]);
    in_child = in_pipe[0];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The first match wins: closed, then feed or text, then a file, and otherwise /dev/null, so the
  // child never reads the test's own input.
  if (options.stdin_closed) {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  } else if (in_child >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_child, STDIN_FILENO);
  } else if (!options.stdin_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdin_file.c_str(), O_RDONLY,
                                     0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out_child >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_child, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  }
  if (options.stderr_closed) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  }
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies must go: while it held a writing end, Drain would never see the end of
  // output, and while it held the input's reading end, a feeder would not notice that the child
  // left.
  if (out_child >= 0) close(out_child);
  if (in_child >= 0) close(in_child);
  close(err_pipe[1]);
  // posix_spawn returns the error number itself, hence strerror on the result rather than on
  // errno.
  if (spawned != 0) {
    if (feed_fd >= 0) close(feed_fd);
    throw std::runtime_error("cannot run " + program + ": " + std::strerror(spawned));
  }
  std::thread feeder;
  if (feed_fd >= 0) feeder = StartFeed(options.stdin_feed, feed_fd);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  RunResult result;
  std::vector<std::pair<int, std::string*>> sources{{err_pipe[0], &result.err}};
  if (out_parent >= 0) sources.push_back({out_parent, &result.out});
  int status = 0;
  // Output is drained before waiting, as a child blocked on a full pipe could never exit. If Drain
  // times out, the wait is skipped.
  const bool finished = Drain(sources, deadline) && WaitUntil(pid, deadline, &status);
  if (!finished) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Joined only once the child is reaped, when writes to its abandoned pipe fail instead of
  // blocking, and before the throw below, because destroying a joinable thread ends the process.
  if (feeder.joinable()) feeder.join();
  if (!finished) {
    std::string command = program;
    for (const std::string& argument : arguments) command += " " + argument;
    throw std::runtime_error(command + ": still running after " +
                             std::to_string(options.timeout_seconds) +
                             " s, killed; standard error: " + result.err);
  }
  // Exit code 3 gives 3; a child ended by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace zav::test
