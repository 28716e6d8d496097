// Side-by-side benchmarks in one process: bulk Blowfish-ECB against the general libraries on the
// same buffers; file encoding and decoding against `openssl enc` and a plain copy; line reading
// against fgets, and from Python through the binding; an open and free with the wipe of the
// released buffer against the same without it; and the peak resident memory of each file
// operation, measured in a fresh process that holds only libzav.
//
// Size: ZAV_BENCH_BYTES or --zav_bytes=N (default 128,000,000, the largest file zav accepts).
// Files go to ZAV_BENCH_DIR or --zav_dir=PATH (default /dev/shm where it exists, else /tmp), so
// that the figures show the processor and memory rather than the disk.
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

#include "api/handshake.h"
#include "api/open_file.h"
#include "api/state.h"
#include "cipher/blowfish.h"
#include "cipher/blowfish_bulk.h"
#include "cipher/content_key.h"
#include "common/platform.h"
#include "common/secret_memory.h"
#include "container/block_codec.h"
#include "container/codec.h"
#include "container/content_memory.h"
#include "gather_avx2.h"
#include "libraries.h"
#include "options.h"
#include "test_entry_points.h"
#include "zav.h"
#include "zav_host.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLineBytes = 80;  // 79 characters and LF
constexpr std::size_t kLineBuffer = 256;
constexpr std::size_t kRssAllowance = 16u << 20;

std::size_t g_bytes = 128000000;
std::string g_dir;

// Bytes per second of every finished cipher benchmark, and seconds of every file benchmark, so
// that later ones can state their ratios.
std::map<std::string, double> g_rate;
std::map<std::string, double> g_seconds;

// A 56-byte key with bytes of 0x80 and above, as content keys have.
const std::vector<uint8_t>& Key() {
  static const std::vector<uint8_t> key = [] {
    std::vector<uint8_t> k(56);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 37 + 200);
    return k;
  }();
  return key;
}

std::string Path(const char* name) { return g_dir + "/zav-bench-" + name; }

// A buffer that is touched once before timing so that no benchmark pays its page faults.
struct Buffer {
  explicit Buffer(std::size_t n) : size(n), data(static_cast<uint8_t*>(std::aligned_alloc(64, n))) {
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  }
  ~Buffer() { std::free(data); }
  std::size_t size;
  uint8_t* data;
};

Buffer& Plain() {
  static Buffer buffer(g_bytes);
  return buffer;
}
Buffer& Scratch() {
  static Buffer buffer(g_bytes);
  return buffer;
}

const zav::BlowfishContext& Context() {
  static zav::BlowfishContext ctx = [] {
    zav::BlowfishContext c;
    zav::KeySchedule(c, Key().data());
    return c;
  }();
  return ctx;
}

double Elapsed(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The core's clock as a chain of dependent additions measures it, one addition per cycle: a
// virtual machine reports no clock of its own that cycles could be counted against. The best of
// three runs of 30 million, taken beside each cipher benchmark, since the clock of a shared
// virtual core moves.
double MeasureCoreClockHz() {
  constexpr uint64_t kAdditions = 30000000;
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    uint64_t chain = 0;
    auto start = Clock::now();
    for (uint64_t i = 0; i < kAdditions; ++i) {
      chain += i;
      benchmark::DoNotOptimize(chain);  // keeps each addition in a register, one after another
    }
    best = std::max(best, static_cast<double>(kAdditions) / Elapsed(start));
  }
  return best;
}

// Runs body once per iteration over the whole buffer and records the rate under name.
template <typename Body>
void CipherLoop(benchmark::State& state, const std::string& name, Body body) {
  double seconds = 0;
  double clock_hz = MeasureCoreClockHz();
  for (auto _ : state) {
    auto start = Clock::now();
    body();
    seconds += Elapsed(start);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_bytes));
  g_rate[name] = static_cast<double>(state.iterations()) * static_cast<double>(g_bytes) / seconds;
  clock_hz = std::max(clock_hz, MeasureCoreClockHz());
  state.counters["core_MHz"] = clock_hz / 1e6;
  state.counters["cycles_per_block"] = clock_hz / (g_rate[name] / 8);
}

// Our rate over the fastest library's in the same direction, as a counter.
void RatioToLibraries(benchmark::State& state, const std::string& ours, const char* direction) {
  double best = 0;
  for (const auto& library : zav::bench::AvailableLibraries()) {
    auto it = g_rate.find(std::string(library.name) + "/" + direction);
    if (it != g_rate.end()) best = std::max(best, it->second);
  }
  if (best > 0) state.counters["x_fastest_library"] = g_rate[ours] / best;
}

void BM_Library(benchmark::State& state, zav::bench::Library library, bool encrypt) {
  auto cipher = library.make(Key().data(), Key().size());
  Plain();
  Scratch();
  std::string name = std::string(library.name) + (encrypt ? "/encrypt" : "/decrypt");
  CipherLoop(state, name, [&] {
    if (encrypt) {
      cipher->Encrypt(Plain().data, Scratch().data, g_bytes);
    } else {
      cipher->Decrypt(Plain().data, Scratch().data, g_bytes);
    }
  });
}

enum class Ours { kMerged, kPortable, kPlainTables, kGather };

void BM_Zav(benchmark::State& state, Ours kind, bool encrypt) {
  if (kind == Ours::kGather && !zav::bench::GatherAvailable()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const char* label = kind == Ours::kMerged        ? "zav"
                      : kind == Ours::kPortable    ? "zav_portable"
                      : kind == Ours::kPlainTables ? "zav_plain_tables"
                                                   : "zav_avx2_gather";
  std::string name = std::string(label) + (encrypt ? "/encrypt" : "/decrypt");
  std::size_t blocks = g_bytes / 8;
  const auto& ctx = Context();
  Plain();
  Scratch();
  // The encoder and decoder build one bulk context per file, so the table build is timed too.
  CipherLoop(state, name, [&] {
    const uint8_t* in = Plain().data;
    uint8_t* out = Scratch().data;
    if (kind == Ours::kGather) {
      encrypt ? zav::bench::GatherEncryptBody(ctx, in, out, blocks)
              : zav::bench::GatherDecryptBody(ctx, in, out, blocks);
      return;
    }
    zav::BulkCipher bulk(
        ctx, kind == Ours::kPlainTables ? 0 : blocks, zav::MergedTable::kWhereItPays,
        kind == Ours::kPortable ? zav::BulkKernel::kPortable : zav::BulkKernel::kFastest);
    encrypt ? zav::EncryptBody(bulk, in, out, blocks) : zav::DecryptBody(bulk, in, out, blocks);
  });
  RatioToLibraries(state, name, encrypt ? "encrypt" : "decrypt");
}

// ---- files -------------------------------------------------------------------------------

uint32_t g_table[ZAV_HANDSHAKE_TABLE_SIZE];

uint32_t Response() { return zav_response(zav_u32GetPreToken(), g_table); }

void WriteFileOrDie(const std::string& path, const uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
    std::fprintf(stderr, "zav_bench: cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// The input files, made once: random-looking bytes, the text of 80-byte lines, and the
// containers of both.
void PrepareFiles() {
  static bool done = false;
  if (done) return;
  done = true;
  WriteFileOrDie(Path("plain.bin"), Plain().data, g_bytes);
  std::vector<uint8_t> text(g_bytes);
  for (std::size_t i = 0; i < g_bytes; ++i) {
    std::size_t column = i % kLineBytes;
    text[i] = column == kLineBytes - 1 ? '\n'
                                       : static_cast<uint8_t>('!' + (i / kLineBytes + column) % 90);
  }
  WriteFileOrDie(Path("text.txt"), text.data(), text.size());
  uint32_t rc = zav_u32EncodeFile(Response(), Path("plain.bin").c_str(), Path("plain.zav").c_str());
  if (rc == ZAV_OK)
    rc = zav_u32EncodeFile(Response(), Path("text.txt").c_str(), Path("text.zav").c_str());
  if (rc != ZAV_OK) {
    std::fprintf(stderr, "zav_bench: encoding the inputs failed: %s\n", zav_result_name(rc));
    std::exit(2);
  }
}

template <typename Body>
void FileLoop(benchmark::State& state, const char* name, Body body) {
  PrepareFiles();
  double seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!body()) {
      state.SkipWithError("operation failed");
      return;
    }
    seconds += Elapsed(start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_bytes));
  g_seconds[name] = seconds / static_cast<double>(state.iterations());
}

// Time of `name` over the time of the sum of `parts`, as a counter.
void TimeRatio(benchmark::State& state, const char* counter, const char* name,
               std::vector<std::pair<const char*, bool>> parts) {
  double sum = 0;
  for (auto [part, is_rate] : parts) {
    if (is_rate) {
      auto it = g_rate.find(part);
      if (it == g_rate.end()) return;
      sum += static_cast<double>(g_bytes) / it->second;
    } else {
      auto it = g_seconds.find(part);
      if (it == g_seconds.end()) return;
      sum += it->second;
    }
  }
  state.counters[counter] = g_seconds[name] / sum;
}

bool Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> OpensslEnc(bool encrypt, const std::string& in, const std::string& out) {
  // Blowfish's key in `openssl enc` is 16 bytes; the speed does not depend on its length.
  return {"openssl",
          "enc",
          "-provider",
          "legacy",
          "-provider",
          "default",
          "-bf-ecb",
          encrypt ? "-e" : "-d",
          "-nopad",
          "-K",
          "c8edf92b4d6f91b3d5f7193b5d7fa1c3",
          "-in",
          in,
          "-out",
          out};
}

// The baseline every file operation includes: the file read whole into memory, then written
// whole to a new file, flushed and put in place as zav does.
bool CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info;
  fstat(in, &info);
  auto size = static_cast<std::size_t>(info.st_size);
  auto* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = read(in, data + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(in);
  std::string temporary = to + ".tmp";
  int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = got == size && out >= 0;
  for (std::size_t put = 0; ok && put < size;) {
    ssize_t n = write(out, data + put, std::min<std::size_t>(size - put, 1u << 20));
    ok = n > 0;
    if (ok) put += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(out) == 0;
  if (out >= 0) close(out);
  std::free(data);
  return ok && std::rename(temporary.c_str(), to.c_str()) == 0;
}

void BM_Copy(benchmark::State& state) {
  FileLoop(state, "copy", [] { return CopyFile(Path("plain.bin"), Path("copy.bin")); });
}

void BM_OpensslEnc(benchmark::State& state, bool encrypt) {
  const char* name = encrypt ? "openssl_enc/encrypt" : "openssl_enc/decrypt";
  if (!encrypt) Spawn(OpensslEnc(true, Path("plain.bin"), Path("openssl.enc")));
  FileLoop(state, name, [&] {
    return encrypt ? Spawn(OpensslEnc(true, Path("plain.bin"), Path("openssl.enc")))
                   : Spawn(OpensslEnc(false, Path("openssl.enc"), Path("openssl.dec")));
  });
}

void BM_ZavFile(benchmark::State& state, bool encode) {
  const char* name = encode ? "zav_file/encode" : "zav_file/decode";
  FileLoop(state, name, [&] {
    uint32_t rc =
        encode ? zav_u32EncodeFile(Response(), Path("plain.bin").c_str(), Path("out.zav").c_str())
               : zav_u32DecodeFile(Response(), Path("plain.zav").c_str(), Path("out.bin").c_str());
    return rc == ZAV_OK;
  });
  TimeRatio(state, "x_openssl_enc", name,
            {{encode ? "openssl_enc/encrypt" : "openssl_enc/decrypt", false}});
  TimeRatio(state, "x_cipher_plus_copy", name,
            {{encode ? "zav/encrypt" : "zav/decrypt", true}, {"copy", false}});
}

// ---- lines -------------------------------------------------------------------------------

std::size_t ReadAllLines(const std::string& path, bool* ok) {
  *ok = zav_u32OpenFile(Response(), path.c_str()) == ZAV_OK;
  char line[kLineBuffer];
  std::size_t lines = 0;
  uint32_t rc = ZAV_OK;
  while (*ok && (rc = zav_u32ReadLine(Response(), line, sizeof line)) == ZAV_OK) ++lines;
  *ok = *ok && rc == ZAV_END_OF_DATA;
  zav_Free();
  return lines;
}

void BM_OpenOnly(benchmark::State& state) {
  FileLoop(state, "zav_open/container", [] {
    bool ok = zav_u32OpenFile(Response(), Path("text.zav").c_str()) == ZAV_OK;
    zav_Free();
    return ok;
  });
}

void BM_ReadLines(benchmark::State& state, bool container) {
  const char* name = container ? "zav_lines/container" : "zav_lines/plain";
  std::size_t lines = 0;
  FileLoop(state, name, [&] {
    bool ok = false;
    lines = ReadAllLines(Path(container ? "text.zav" : "text.txt"), &ok);
    return ok && lines == g_bytes / kLineBytes;
  });
  state.counters["lines"] = static_cast<double>(lines);
  if (container) TimeRatio(state, "x_open_only", name, {{"zav_open/container", false}});
  if (!container) TimeRatio(state, "x_fgets", name, {{"fgets/plain", false}});
}

zav::CipherState& BenchCipher();

// The time to the first line: the open and one line, at the exports (the release after it is not
// counted). A container's open reads its body whole but decrypts only the first chunk.
void BM_FirstLine(benchmark::State& state, bool container) {
  const char* name = container ? "zav_first_line/container" : "zav_first_line/plain";
  const std::string path = Path(container ? "text.zav" : "text.txt");
  PrepareFiles();
  double seconds = 0;
  for (auto _ : state) {
    char line[kLineBuffer];
    auto start = Clock::now();
    bool ok = zav_u32OpenFile(Response(), path.c_str()) == ZAV_OK &&
              zav_u32ReadLine(Response(), line, sizeof line) == ZAV_OK;
    double elapsed = Elapsed(start);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    zav_Free();
    if (!ok) {
      state.SkipWithError("operation failed");
      return;
    }
  }
  g_seconds[name] = seconds / static_cast<double>(state.iterations());
  if (container) TimeRatio(state, "x_plain", name, {{"zav_first_line/plain", false}});
}

// The line reader as the exports run it (the response checked, then the line), on a state of the
// benchmark's own: either opened as the library opens a container now, decrypting ahead of the
// reader, or as it did before, decrypted whole into the buffer first and then read as plain
// content. `lines` 0 reads every line, 1 only the first; the release is counted.
bool InternalLines(bool decrypt_whole, std::size_t lines) {
  zav::OpenFileState open{};
  uint32_t rc = ZAV_OK;
  if (decrypt_whole) {
    rc = zav::u32DecodeFromFile(*BenchCipher().context, Path("text.zav").c_str(), &open.buffer,
                                &open.length);
    open.buffer_bytes = open.decrypted = open.length;
  } else {
    rc = zav::u32OpenFile(open, BenchCipher(), Path("text.zav").c_str());
  }
  char line[kLineBuffer];
  std::size_t read = 0;
  while (rc == ZAV_OK && (lines == 0 || read < lines)) {
    rc = zav::u32CheckResponse(zav::g_state.handshake, Response());
    if (rc == ZAV_OK) rc = zav::u32ReadLine(open, line, sizeof line);
    if (rc == ZAV_OK) ++read;
  }
  zav::FreeOpenFile(open);
  return lines == 0 ? rc == ZAV_END_OF_DATA && read == g_bytes / kLineBytes : read == lines;
}

void BM_InternalLines(benchmark::State& state, bool decrypt_whole, std::size_t lines) {
  const std::string prefix = std::string("internal_") + (lines == 1 ? "first_line" : "lines");
  const std::string whole = prefix + "/decrypt_whole";
  const std::string name = decrypt_whole ? whole : prefix + "/decrypt_ahead";
  FileLoop(state, name.c_str(), [&] { return InternalLines(decrypt_whole, lines); });
  if (!decrypt_whole) TimeRatio(state, "x_decrypt_whole", name.c_str(), {{whole.c_str(), false}});
}

// The same open and every line from Python through the installed binding, in a child process
// that times its own loop (the interpreter's start and the library's load are left out): once
// through the package's C line loop, once through its ctypes loop. The child names the loop it
// used, so a row never measures the other one.
void BM_PythonLines(benchmark::State& state, const char* reader) {
  PrepareFiles();
  if (std::string(ZAV_BENCH_PYTHON).empty()) {
    state.SkipWithError("built without python3");
    return;
  }
  const std::string pure = std::strcmp(reader, "ctypes") == 0 ? "1" : "0";
  std::string command = std::string("ZAV_LIBRARY='") + ZAV_BENCH_LIBRARY +
                        "' ZAV_PURE_PYTHON=" + pure + " '" + ZAV_BENCH_PYTHON + "' '" +
                        ZAV_BENCH_PYTHON_SCRIPT + "' '" + Path("text.zav") + "'";
  const std::string name = std::string("python_lines/") + reader;
  double seconds = 0;
  double lines = 0;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    double elapsed = -1;
    char used[32] = "";
    if (child == nullptr || std::fscanf(child, "%lf %lf %31s", &elapsed, &lines, used) != 3)
      elapsed = -1;
    if (child != nullptr && pclose(child) != 0) elapsed = -1;
    if (elapsed < 0 || lines != static_cast<double>(g_bytes / kLineBytes)) {
      state.SkipWithError("the Python loop failed");
      return;
    }
    if (std::strcmp(used, reader) != 0) {
      state.SkipWithError(("the binding used its " + std::string(used) + " loop").c_str());
      return;
    }
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_bytes));
  state.counters["lines"] = lines;
  g_seconds[name] = seconds / static_cast<double>(state.iterations());
  TimeRatio(state, "x_c_loop", name.c_str(), {{"zav_lines/container", false}});
}

void BM_Fgets(benchmark::State& state) {
  FileLoop(state, "fgets/plain", [] {
    FILE* f = std::fopen(Path("text.txt").c_str(), "r");
    if (f == nullptr) return false;
    char line[kLineBuffer];
    std::size_t lines = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) ++lines;
    std::fclose(f);
    return lines == g_bytes / kLineBytes;
  });
}

// ---- releasing content --------------------------------------------------------------------

// Opening a file and releasing it again, as the library does (the buffer wiped, then its pages
// returned) and without the wipe (the same pages returned as they are), on states of the
// benchmark's own: what the wipe adds to an open and free.
zav::CipherState& BenchCipher() {
  static zav::CipherState cipher{};
  if (!cipher.ready && zav::u32InitCipher(cipher) != ZAV_OK) {
    std::fprintf(stderr, "zav_bench: cannot key the cipher\n");
    std::exit(2);
  }
  return cipher;
}

void ReleaseUnwiped(zav::OpenFileState& open) {
  std::size_t pages = zav::SecretFootprint(open.buffer_bytes);
  zav::UnmapPages(open.buffer + open.buffer_bytes - pages, pages + zav::PageBytes());
  delete open.body_cipher;
  open.body_cipher = nullptr;
  open.buffer = nullptr;
  open.length = open.position = open.buffer_bytes = open.decrypted = open.wiped = 0;
}

void BM_OpenFree(benchmark::State& state, bool container, bool wipe) {
  const std::string path = Path(container ? "text.zav" : "text.txt");
  const std::string kind = container ? "container" : "plain";
  const std::string name = std::string(wipe ? "open_free/" : "open_free_unwiped/") + kind;
  zav::OpenFileState open{};
  FileLoop(state, name.c_str(), [&] {
    bool ok = zav::u32OpenFile(open, BenchCipher(), path.c_str()) == ZAV_OK;
    if (wipe) {
      zav::FreeOpenFile(open);
    } else if (ok) {
      ReleaseUnwiped(open);
    }
    return ok;
  });
  if (wipe) {
    const std::string unwiped = "open_free_unwiped/" + kind;
    TimeRatio(state, "x_unwiped", name.c_str(), {{unwiped.c_str(), false}});
  }
}

// ---- peak resident memory ----------------------------------------------------------------

// Runs the probe on one operation in a fresh process and returns its peak resident set in KiB.
long ChildPeakKilobytes(const std::vector<std::string>& operation) {
  std::string command = ZAV_BENCH_RSS_PROBE;
  for (const auto& arg : operation) command += " '" + arg + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long peak = -1;
  if (std::fscanf(child, "%ld", &peak) != 1) peak = -1;
  return pclose(child) == 0 ? peak : -1;
}

std::vector<std::string> RssOperation(const std::string& op) {
  if (op == "encode") return {op, Path("plain.bin"), Path("rss.zav")};
  if (op == "decode") return {op, Path("plain.zav"), Path("rss.bin")};
  return {op, Path("text.zav")};
}

void BM_PeakRss(benchmark::State& state, const char* op) {
  PrepareFiles();
  long idle = 0;
  long peak = 0;
  for (auto _ : state) {
    idle = ChildPeakKilobytes({"idle"});
    peak = ChildPeakKilobytes(RssOperation(op));
  }
  if (peak < 0 || idle < 0) {
    state.SkipWithError("child failed");
    return;
  }
  state.counters["peak_rss_MB"] = static_cast<double>(peak) * 1024 / 1e6;
  state.counters["process_base_MB"] = static_cast<double>(idle) * 1024 / 1e6;
  state.counters["limit_MB"] = static_cast<double>(g_bytes + kRssAllowance) / 1e6;
  state.counters["within_limit"] =
      static_cast<double>(peak) * 1024 <= static_cast<double>(g_bytes + kRssAllowance) ? 1 : 0;
}

void RegisterAll() {
  auto libraries = zav::bench::AvailableLibraries();
  for (const char* missing : zav::bench::MissingLibraries()) {
    std::fprintf(stderr, "zav_bench: built without %s; its rows are skipped\n", missing);
  }
  for (bool encrypt : {true, false}) {
    const char* direction = encrypt ? "encrypt" : "decrypt";
    for (const auto& library : libraries) {
      benchmark::RegisterBenchmark((std::string("ecb/") + library.name + "/" + direction).c_str(),
                                   BM_Library, library, encrypt)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string("ecb/zav_plain_tables/") + direction).c_str(), BM_Zav,
                                 Ours::kPlainTables, encrypt)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ecb/zav_avx2_gather/") + direction).c_str(), BM_Zav,
                                 Ours::kGather, encrypt)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ecb/zav_portable/") + direction).c_str(), BM_Zav,
                                 Ours::kPortable, encrypt)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ecb/zav/") + direction).c_str(), BM_Zav,
                                 Ours::kMerged, encrypt)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("file/copy", BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (bool encrypt : {true, false}) {
    benchmark::RegisterBenchmark(encrypt ? "file/openssl_enc/encrypt" : "file/openssl_enc/decrypt",
                                 BM_OpensslEnc, encrypt)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(encrypt ? "file/zav/encode" : "file/zav/decode", BM_ZavFile,
                                 encrypt)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("lines/fgets/plain", BM_Fgets)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("lines/zav/plain", BM_ReadLines, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("lines/zav_open_only/container", BM_OpenOnly)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("lines/zav/container", BM_ReadLines, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (bool container : {false, true}) {
    benchmark::RegisterBenchmark(
        container ? "lines/zav_first_line/container" : "lines/zav_first_line/plain", BM_FirstLine,
        container)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  for (std::size_t lines : {std::size_t{1}, std::size_t{0}}) {
    for (bool whole : {true, false}) {
      std::string name = std::string("lines/internal_") + (lines == 1 ? "first_line" : "lines") +
                         (whole ? "/decrypt_whole" : "/decrypt_ahead");
      benchmark::RegisterBenchmark(name.c_str(), BM_InternalLines, whole, lines)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("lines/python/container", BM_PythonLines, "extension")
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("lines/python_ctypes/container", BM_PythonLines, "ctypes")
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  for (bool container : {true, false}) {
    const std::string kind = container ? "container" : "plain";
    benchmark::RegisterBenchmark(("release/open_free_unwiped/" + kind).c_str(), BM_OpenFree,
                                 container, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("release/open_free/" + kind).c_str(), BM_OpenFree, container,
                                 true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const char* op : {"encode", "decode", "open"}) {
    benchmark::RegisterBenchmark((std::string("rss/") + op).c_str(), BM_PeakRss, op)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const zav::bench::Options options =
      zav::bench::TakeOptions(&argc, argv, g_bytes, kLineBytes, ZAV_BENCH_KEY_FILE);
  g_bytes = options.bytes;
  g_dir = options.dir;

  zav_u32InitLib(g_table);
  benchmark::AddCustomContext("zav_bytes", std::to_string(g_bytes));
  benchmark::AddCustomContext("zav_dir", g_dir);
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name :
       {"plain.bin", "text.txt", "plain.zav", "text.zav", "out.zav", "out.bin", "copy.bin",
        "copy.bin.tmp", "openssl.enc", "openssl.dec", "rss.zav", "rss.bin"}) {
    std::remove(Path(name).c_str());
  }
  return 0;
}
