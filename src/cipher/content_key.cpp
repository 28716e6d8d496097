// Unwrapping the content key from the key material and keying the cipher once.
#include "cipher/content_key.h"

#include <atomic>
#include <cstdlib>

#include "cipher/key_source.h"
#include "common/platform.h"
#include "common/secret_memory.h"
#include "zav.h"

namespace zav {
namespace {

// The wrapped key is read least significant byte first, but each byte is sign-extended as it is
// ORed in, so a byte of 0x80 or more in the first three places sets every bit above it.
uint32_t SignExtendedLittleEndianWord(const uint8_t* bytes) {
  uint32_t word = 0;
  for (int i = 3; i >= 0; --i) {
    word = (word << 8) | static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
  }
  return word;
}

void StoreLittleEndian(uint32_t word, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
}

// Holds a state's keying flag for one thread at a time; a second thread spins (yielding) until
// the first is done. Keying takes a fraction of a millisecond and happens once per process, so a
// lock that needs only the scheduler's yield and no destructor at exit is enough.
class KeyingTurn {
 public:
  explicit KeyingTurn(CipherState& state) : keying_(state.keying) {
    bool idle = false;
    while (!keying_.compare_exchange_weak(idle, true, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
      idle = false;
      YieldThread();
    }
  }
  ~KeyingTurn() { keying_.store(false, std::memory_order_release); }
  KeyingTurn(const KeyingTurn&) = delete;
  KeyingTurn& operator=(const KeyingTurn&) = delete;

 private:
  std::atomic_ref<bool> keying_;
};

// Published last, after the schedule is complete, so a thread that sees it sees the schedule.
void MarkReady(CipherState& state, bool ready) {
  std::atomic_ref<bool>(state.ready).store(ready, std::memory_order_release);
}

// Whether the state holds the content key; a thread that sees it set sees the whole schedule.
bool IsKeyed(CipherState& state) {
  return std::atomic_ref<bool>(state.ready).load(std::memory_order_acquire);
}

// The unwrapping and scheduling, for a caller that holds the keying turn and found the state
// not keyed.
uint32_t u32KeyFromMaterial(CipherState& state, const uint8_t material[kKeyMaterialBytes]) {
  bool first_keying = state.context == nullptr;
  if (first_keying) {
    state.context = reinterpret_cast<BlowfishContext*>(AllocateSecret(sizeof(BlowfishContext)));
    if (state.context == nullptr) return ZAV_OUT_OF_MEMORY;
  }
  // Allocated before the schedule is touched, so that a failure leaves nothing key-derived, and
  // the state as it was.
  auto* scratch = static_cast<uint8_t*>(std::malloc(kKeyBytes));
  if (scratch == nullptr) {
    if (first_keying) ReleaseCipher(state);
    return ZAV_OUT_OF_MEMORY;
  }
  BlowfishContext& context = *state.context;
  const uint8_t* key_encryption_key = material;
  const uint8_t* wrapped = material + kKeyBytes;
  KeySchedule(context, key_encryption_key);
  for (std::size_t group = 0; group < kKeyBytes; group += 8) {
    uint32_t left = SignExtendedLittleEndianWord(wrapped + group);
    uint32_t right = SignExtendedLittleEndianWord(wrapped + group + 4);
    DecryptBlock(context, left, right);
    StoreLittleEndian(left, scratch + group);
    StoreLittleEndian(right, scratch + group + 4);
  }
  KeySchedule(context, scratch);
  SecureWipe(scratch, kKeyBytes);
  std::free(scratch);
  MarkReady(state, true);
  return ZAV_OK;
}

}  // namespace

uint32_t u32InitCipherFromMaterial(CipherState& state, const uint8_t material[kKeyMaterialBytes]) {
  if (IsKeyed(state)) return ZAV_OK;
  KeyingTurn turn(state);
  // The thread that held the turn before may have keyed it meanwhile.
  if (IsKeyed(state)) return ZAV_OK;
  return u32KeyFromMaterial(state, material);
}

void ReleaseCipher(CipherState& state) {
  ReleaseSecret(state.context, sizeof(BlowfishContext));
  state.context = nullptr;
  MarkReady(state, false);
}

uint32_t u32InitCipher(CipherState& state) {
  if (IsKeyed(state)) return ZAV_OK;
  KeyingTurn turn(state);
  // The thread that held the turn before may have keyed it meanwhile.
  if (IsKeyed(state)) return ZAV_OK;
  // Read into a block of our own rather than a stream buffer, so the key leaves no copy behind.
  auto* material = static_cast<uint8_t*>(std::malloc(kKeyMaterialBytes));
  if (material == nullptr) return ZAV_OUT_OF_MEMORY;
  uint32_t source = 0;
  uint32_t result = u32ObtainKeyMaterial(material, &source);
  if (result == ZAV_OK) result = u32KeyFromMaterial(state, material);
  SecureWipe(material, kKeyMaterialBytes);
  std::free(material);
  return result;
}

}  // namespace zav
