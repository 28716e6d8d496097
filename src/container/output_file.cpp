// The output file written once for every platform: the temporary file's names, and the order of
// creating, writing, committing and abandoning it, over the platform's primitives
// (file_target.h).
#include "container/output_file.h"

#include <cstring>

#include "container/file_target.h"
#include "zav.h"

namespace zav {
namespace {

constexpr int kTemporaryNameAttempts = 64;
constexpr char kTemporaryPrefix[] = ".zav-tmp-";
constexpr std::size_t kTemporaryHexDigits = 16;
static_assert(sizeof kTemporaryPrefix - 1 + kTemporaryHexDigits < kTemporaryNameBytes);

// Names that differ between processes, threads and attempts: the platform's seed, a counter and
// the attempt, spread by the SplitMix64 finaliser so that neighbouring names differ everywhere.
uint64_t NameEntropy(int attempt) {
  static unsigned counter = 0;
  uint64_t x =
      NameSeed() ^ (static_cast<uint64_t>(++counter) << 20) ^ static_cast<uint64_t>(attempt);
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

void MakeTemporaryName(int attempt, char name[kTemporaryNameBytes]) {
  std::memcpy(name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
  char* digits = name + sizeof kTemporaryPrefix - 1;
  uint64_t entropy = NameEntropy(attempt);
  for (std::size_t i = 0; i < kTemporaryHexDigits; ++i) {
    digits[i] = "0123456789abcdef"[(entropy >> (4 * i)) & 0xF];
  }
  digits[kTemporaryHexDigits] = '\0';
}

// Tries fresh names until one is free: creating the temporary file under it, or naming the
// unnamed one.
template <typename Step>
bool WithFreeName(OutputTarget& target, Step step) {
  char name[kTemporaryNameBytes];
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    MakeTemporaryName(attempt, name);
    Attempt outcome = step(target, name);
    if (outcome == Attempt::kDone) return true;
    if (outcome != Attempt::kNameTaken) return false;
  }
  return false;
}

}  // namespace

uint32_t OutputFile::Open(const char* path, unsigned new_file_mode, const OutputOptions& options) {
  Abandon();
  refused_existing_ = false;
  durability_confirmed_ = true;
  options_ = options;
  uint32_t result = u32ResolveTarget(path, new_file_mode, options, &target_);
  if (result != ZAV_OK) return result;
  if (IsWrittenDirectly(*target_)) {
    if (!options.regular_only) return ZAV_OK;
    Abandon();
    return ZAV_WRITE_FAILED;
  }
  if (!options.replace && NamedSomething(*target_)) {
    refused_existing_ = true;
    Abandon();
    return ZAV_WRITE_FAILED;
  }
  // Unnamed where the file system allows it, so that nothing is left if the process dies
  // before the content is complete; otherwise a named temporary file, as before.
  Attempt unnamed = CreateUnnamedTemporary(*target_);
  unnamed_ = unnamed == Attempt::kDone;
  auto create_named = [](OutputTarget& target, const char* name) {
    return CreateNamedTemporary(target, name);
  };
  if (unnamed_ || (unnamed == Attempt::kUnsupported && WithFreeName(*target_, create_named))) {
    return ZAV_OK;
  }
  Abandon();
  return ZAV_WRITE_FAILED;
}

uint32_t OutputFile::Write(const uint8_t* data, std::size_t size) {
  if (target_ == nullptr) return ZAV_WRITE_FAILED;
  return WriteAll(*target_, data, size) ? ZAV_OK : ZAV_WRITE_FAILED;
}

uint32_t OutputFile::Commit() {
  if (target_ == nullptr) return ZAV_WRITE_FAILED;
  bool committed = false;
  if (IsWrittenDirectly(*target_)) {
    // A failure that shows only at close still counts.
    committed = FinishDirect(*target_);
  } else {
    // Durable before it has a name, named only once complete, and the target replaced in one
    // step: a name and the rename are the only two calls between which a complete temporary
    // file may be seen.
    auto name_unnamed = [](OutputTarget& target, const char* name) {
      return NameTemporary(target, name);
    };
    if (options_.replace) {
      committed = MakeDurable(*target_) && TargetStillReplaceable(*target_) &&
                  (!unnamed_ || WithFreeName(*target_, name_unnamed)) && ReplaceTarget(*target_);
    } else if (MakeDurable(*target_)) {
      // Without replacing: the unnamed file is named the target's name itself, the named one
      // renamed to it, either only while that name is free.
      Attempt placed = PlaceWithoutReplacing(*target_);
      committed = placed == Attempt::kDone;
      refused_existing_ = placed == Attempt::kNameTaken;
    }
  }
  if (!committed) {
    Abandon();
    return ZAV_WRITE_FAILED;
  }
  durability_confirmed_ = IsWrittenDirectly(*target_) || zav::DurabilityConfirmed(*target_);
  ReleaseTarget(target_);
  target_ = nullptr;
  return ZAV_OK;
}

void OutputFile::Abandon() {
  if (target_ == nullptr) return;
  RemoveTemporary(*target_);
  ReleaseTarget(target_);
  target_ = nullptr;
  unnamed_ = false;
}

}  // namespace zav
