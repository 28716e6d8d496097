// Every line of one container read by a host, side by side in one run: the C loop over
// zav_u32ReadLine, zav::Session::read_line, and `zav cat` against the C example host, both as
// processes writing to /dev/null. The ratios are what a host pays for the C++ API and the tool.
//
// Size: ZAV_BENCH_BYTES or --zav_bytes=N (default 50,000,000) of 55-byte lines. Files go to
// ZAV_BENCH_DIR or --zav_dir=PATH (default /dev/shm where it exists, else /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "options.h"
#include "zav.hpp"

// Handed to posix_spawn, so the child processes also get the ZAV_KEY_FILE that TakeOptions puts in
// the environment when it is unset.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLineBytes = 55;  // 54 characters and LF
// Well above the 54 characters and terminator of a line, so no generated line is cut short and
// each read yields one whole line.
constexpr std::size_t kLineBuffer = 256;

// main replaces this before any benchmark runs, with a multiple of kLineBytes, so g_bytes /
// kLineBytes is the exact line count: the default 50,000,000 becomes 49,999,950 bytes, 909,090
// lines.
std::size_t g_bytes = 50000000;
std::string g_dir;
// Mean seconds per iteration under each benchmark's short name, written by Loop and read by Ratio.
std::map<std::string, double> g_seconds;

std::string Path(const char* name) { return g_dir + "/zav-host-bench-" + name; }

// Runs its work once per process, on the first call from Loop and ahead of its timer. A failure
// ends the process, since every benchmark reads these files.
void PrepareFiles() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string text(g_bytes, '\0');
  for (std::size_t i = 0; i < g_bytes; ++i) {
    std::size_t column = i % kLineBytes;
    text[i] =
        column == kLineBytes - 1 ? '\n' : static_cast<char>('!' + (i / kLineBytes + column) % 90);
  }
  FILE* f = std::fopen(Path("text.txt").c_str(), "wb");
  // fclose is checked as well because buffered bytes may only fail to be written when it flushes
  // them.
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "zav_host_bench: cannot write %s\n", Path("text.txt").c_str());
    std::exit(2);
  }
  zav::Session session;
  if (std::error_code code = session.encode(Path("text.txt"), Path("text.zav"))) {
    std::fprintf(stderr, "zav_host_bench: encoding failed: %s\n", zav::name(code));
    std::exit(2);
  }
}

// Times body with its own clock, so that the mean is at hand for Ratio as well as in the library's
// report. A body that returns false ends the benchmark before its mean is stored.
template <typename Body>
void Loop(benchmark::State& state, const char* name, Body body) {
  PrepareFiles();
  double seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!body()) {
      state.SkipWithError("operation failed");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_bytes));
  state.counters["lines"] = static_cast<double>(g_bytes / kLineBytes);
  // The benchmark library may call the function several times while it settles the iteration
  // count; the last call's mean replaces the earlier ones.
  g_seconds[name] = seconds / static_cast<double>(state.iterations());
}

// Adds no counter when either time is absent, as when a filter leaves the base out. With 0.30 s
// for name and 0.25 s for base the counter is 1.2.
void Ratio(benchmark::State& state, const char* counter, const char* name, const char* base) {
  auto it = g_seconds.find(base);
  if (it != g_seconds.end() && g_seconds.count(name) != 0) {
    state.counters[counter] = g_seconds[name] / it->second;
  }
}

// The C example's loop in this process: a 256-byte buffer, a fresh response per call, each
// line written out with its LF.
void BM_CLoop(benchmark::State& state) {
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  FILE* sink = std::fopen("/dev/null", "w");
  Loop(state, "c_loop", [&] {
    if (zav_u32InitLib(table) != ZAV_OK) return false;
    uint32_t rc =
        zav_u32OpenFile(zav_response(zav_u32GetPreToken(), table), Path("text.zav").c_str());
    char line[kLineBuffer];
    std::size_t lines = 0;
    // rc holds the open's result on the first test, so a failed open reads nothing, and afterwards
    // holds whatever ended the loop.
    while (rc == ZAV_OK && (rc = zav_u32ReadLine(zav_response(zav_u32GetPreToken(), table), line,
                                                 sizeof line)) == ZAV_OK) {
      std::fputs(line, sink);
      std::fputc('\n', sink);
      ++lines;
    }
    zav_Free();
    // Reaching the end is not enough: the count must match too, so a run that lost or split lines
    // is not reported as a time.
    return rc == ZAV_END_OF_DATA && lines == g_bytes / kLineBytes;
  });
  std::fclose(sink);
}

void BM_Session(benchmark::State& state) {
  FILE* sink = std::fopen("/dev/null", "w");
  Loop(state, "session", [&] {
    zav::Session session;
    std::error_code code = session.open(Path("text.zav"));
    std::string line;
    std::size_t lines = 0;
    // An error_code is false on success, so the loop stops at the first other result, end_of_data
    // included; the return below tells that from a failure.
    while (!code && !(code = session.read_line(line))) {
      std::fwrite(line.data(), 1, line.size(), sink);
      std::fputc('\n', sink);
      ++lines;
    }
    return code == zav::result::end_of_data && lines == g_bytes / kLineBytes;
  });
  std::fclose(sink);
  Ratio(state, "x_c_loop", "session", "c_loop");
}

// Waits for the child and returns true only if it exited normally with status 0; death by a signal
// counts as failure.
bool RunToDevNull(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirection applies in the child only, so this process keeps its own stdout for the
  // report.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // Unlike posix_spawnp this does not search PATH, so args[0] has to be a path to the program.
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The time covers the whole life of the process, so x_c_loop includes its start and exit as well
// as the reading.
void BM_ExampleProcess(benchmark::State& state) {
  Loop(state, "c_example", [] { return RunToDevNull({ZAV_BENCH_EXAMPLE_C, Path("text.zav")}); });
  Ratio(state, "x_c_loop", "c_example", "c_loop");
}

void BM_ZavCat(benchmark::State& state) {
  Loop(state, "zav_cat", [] { return RunToDevNull({ZAV_BENCH_TOOL, "cat", Path("text.zav")}); });
  // Both sides of this ratio start a process; the next one sets a process against the loop inside
  // this one.
  Ratio(state, "x_c_example", "zav_cat", "c_example");
  Ratio(state, "x_c_loop", "zav_cat", "c_loop");
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before benchmark::Initialize and the check for unrecognized arguments, which would
  // otherwise reject the --zav_ flags.
  const zav::bench::Options options =
      zav::bench::TakeOptions(&argc, argv, g_bytes, kLineBytes, ZAV_BENCH_KEY_FILE);
  g_bytes = options.bytes;
  g_dir = options.dir;

  benchmark::AddCustomContext("zav_bytes", std::to_string(g_bytes));
  benchmark::AddCustomContext("zav_dir", g_dir);
  // Registered in this order so that each ratio finds its base measured already.
  benchmark::RegisterBenchmark("host/c_loop", BM_CLoop)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("host/session", BM_Session)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("host/c_example", BM_ExampleProcess)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("host/zav_cat", BM_ZavCat)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The files are made lazily, so the early return above leaves none behind, and removing one that
  // was never made does no harm.
  for (const char* name : {"text.txt", "text.zav"}) std::remove(Path(name).c_str());
  return 0;
}
