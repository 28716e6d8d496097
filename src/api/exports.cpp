// The eight exports, and the guarded frame that four of them share.
#include "api/encode_decode.h"
#include "api/platform.h"
#include "api/state.h"
#include "api/unload.h"
#include "zav.h"
#include "zav_version.h"

namespace zav {
namespace {

// Gives the host a C interface over the one process-wide g_state. The host fills the shared table
// through zav_u32InitLib, then fetches a pre-token before each open, read, encode or decode call
// and passes in the response computed from both. Those four calls run their work through Guarded;
// the others take no response.
constexpr char kVersion[] = ZAV_VERSION_TEXT;

bool IsPath(const char* path) { return path != nullptr && path[0] != '\0'; }

// The fixed order of every guarded call: the argument checks (and, for reading, the open check)
// leave the pre-token armed; the response check spends it; only then does the work run.
template <typename Work>
uint32_t Guarded(uint32_t precheck, uint32_t response, Work work) {
  // The host can correct the argument and call again with the same response.
  if (precheck != ZAV_OK) return precheck;
  if (u32CheckResponse(g_state.handshake, response) != ZAV_OK) return ZAV_ACCESS_DENIED;
  // Must precede the work, which may leave secrets in g_state; a denied call never gets here.
  WatchForProcessExit();
  return work();
}

uint32_t PathsCheck(const char* first, const char* second) {
  return IsPath(first) && IsPath(second) ? ZAV_OK : ZAV_BAD_ARGUMENT;
}

}  // namespace
}  // namespace zav

using zav::g_state;

extern "C" {

// A pre-token already armed stays armed, but its response is then checked against the new table.
ZAV_API uint32_t ZAV_CALL zav_u32InitLib(uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE]) {
  return zav::u32InitHandshake(g_state.handshake, table);
}

ZAV_API uint32_t ZAV_CALL zav_u32GetPreToken(void) {
  return zav::u32IssuePreToken(g_state.handshake);
}

ZAV_API uint32_t ZAV_CALL zav_u32OpenFile(uint32_t response, const char* path) {
  return zav::Guarded(zav::IsPath(path) ? ZAV_OK : ZAV_BAD_ARGUMENT, response,
                      [&] { return zav::u32OpenFile(g_state.open, g_state.cipher, path); });
}

ZAV_API uint32_t ZAV_CALL zav_u32ReadLine(uint32_t response, char* line, uint32_t size) {
  // Size 2 is the least that holds one byte and its NUL. An open empty file has a non-null buffer,
  // so it gives ZAV_END_OF_DATA, not ZAV_NOT_OPEN.
  uint32_t precheck = line == nullptr || size < 2      ? ZAV_BAD_ARGUMENT
                      : g_state.open.buffer == nullptr ? ZAV_NOT_OPEN
                                                       : ZAV_OK;
  return zav::Guarded(precheck, response,
                      [&] { return zav::u32ReadLine(g_state.open, line, size); });
}

ZAV_API uint32_t ZAV_CALL zav_u32EncodeFile(uint32_t response, const char* source_path,
                                            const char* container_path) {
  return zav::Guarded(zav::PathsCheck(source_path, container_path), response, [&] {
    return zav::u32EncodeFile(g_state.cipher, source_path, container_path);
  });
}

ZAV_API uint32_t ZAV_CALL zav_u32DecodeFile(uint32_t response, const char* container_path,
                                            const char* plain_path) {
  return zav::Guarded(zav::PathsCheck(container_path, plain_path), response, [&] {
    return zav::u32DecodeFile(g_state.cipher, container_path, plain_path);
  });
}

// Leaves the cipher and handshake state alone; later reads give ZAV_NOT_OPEN until another open
// succeeds.
ZAV_API void ZAV_CALL zav_Free(void) { zav::FreeOpenFile(g_state.open); }

// The text is static: the host must not free it or use it after an unload.
ZAV_API const char* ZAV_CALL zav_pcGetVersion(void) { return zav::kVersion; }

}  // extern "C"
