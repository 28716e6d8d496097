/* A host for a link in MSVC's manner (lld-link against zav.lib, the short-import library): no C
 * runtime, so it needs nothing but zav.dll and kernel32. It goes through the handshake once and
 * exits 0 when the version text and a guarded call's answer are right. */
#include "zav_host.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static int SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

/* The entry point, named explicitly __cdecl: the 32-bit host is compiled with __stdcall as its
 * default. */
void __cdecl start(void) {
  uint32_t table[ZAV_HANDSHAKE_TABLE_SIZE];
  char line[8];
  unsigned int code = 0;
  if (!SameText(zav_pcGetVersion(), ZAV_EXPECTED_VERSION)) code |= 1;
  if (zav_u32InitLib(table) != ZAV_OK) code |= 2;
  /* A correct response to a read with no file open: ZAV_NOT_OPEN, the pre-token still armed. */
  if (zav_u32ReadLine(zav_response(zav_u32GetPreToken(), table), line, sizeof line) !=
      ZAV_NOT_OPEN) {
    code |= 4;
  }
  ExitProcess(code);
}
