// The access-list rule, read from the object's security descriptor: its owner, then each entry
// that grants rights on the object itself. Denying entries are not weighed against granting
// ones: a grant of a refused right to someone else refuses, whatever else the list says.
#include "cipher/key_access_windows.h"

#include <aclapi.h>

#include <cstddef>
#include <cstring>

#include "common/system_library_windows.h"

namespace zav {
namespace {

// SIDs as their documented bytes: revision 1, the count of sub-authorities, the authority
// (NT, 5), then the sub-authorities.
struct KnownSid {
  BYTE revision;
  BYTE count;
  BYTE authority[6];
  DWORD sub[6];
};
constexpr KnownSid kSystem = {1, 1, {0, 0, 0, 0, 0, 5}, {18}};
constexpr KnownSid kAdministrators = {1, 2, {0, 0, 0, 0, 0, 5}, {32, 544}};
constexpr KnownSid kTrustedInstaller = {
    1, 6, {0, 0, 0, 0, 0, 5}, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}};

constexpr DWORD kFileRights[] = {FILE_WRITE_DATA, FILE_APPEND_DATA, DELETE, WRITE_DAC, WRITE_OWNER};
constexpr DWORD kFolderRights[] = {
    FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, DELETE, WRITE_DAC, WRITE_OWNER};

// Bytes of a SID within limit bytes, or 0 when it is not one.
std::size_t SidBytes(const void* sid, std::size_t limit) {
  if (limit < 8) return 0;
  const auto* bytes = static_cast<const BYTE*>(sid);
  std::size_t size = 8 + 4 * static_cast<std::size_t>(bytes[1]);
  return bytes[0] == 1 && bytes[1] <= 15 && size <= limit ? size : 0;
}

bool SameSid(const void* a, const void* b) {
  constexpr std::size_t kLargest = 8 + 4 * 15;
  std::size_t size = SidBytes(a, kLargest);
  return size != 0 && size == SidBytes(b, kLargest) && std::memcmp(a, b, size) == 0;
}

bool IsKnown(const void* sid, bool with_trusted_installer) {
  return SameSid(sid, &kSystem) || SameSid(sid, &kAdministrators) ||
         (with_trusted_installer && SameSid(sid, &kTrustedInstaller));
}

// A granted mask with its generic rights spelled out as the file rights they stand for.
DWORD Specific(DWORD mask) {
  if ((mask & GENERIC_ALL) != 0) mask |= FILE_ALL_ACCESS;
  if ((mask & GENERIC_WRITE) != 0) mask |= FILE_GENERIC_WRITE;
  return mask;
}

using GetSecurityInfoFunction = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*,
                                               PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
using OpenThreadTokenFunction = BOOL(WINAPI*)(HANDLE, DWORD, BOOL, PHANDLE);
using OpenProcessTokenFunction = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using GetTokenInformationFunction = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD,
                                                  PDWORD);

// The user this thread acts for: its impersonation token's, else the process's.
bool CurrentUser(const SystemLibrary& advapi, void* user, DWORD size) {
  auto open_thread = advapi.Find<OpenThreadTokenFunction>("OpenThreadToken");
  auto open_process = advapi.Find<OpenProcessTokenFunction>("OpenProcessToken");
  auto information = advapi.Find<GetTokenInformationFunction>("GetTokenInformation");
  if (open_thread == nullptr || open_process == nullptr || information == nullptr) return false;
  HANDLE token = nullptr;
  if (!open_thread(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !open_process(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  DWORD got = 0;
  bool ok = information(token, TokenUser, user, size, &got) != 0;
  CloseHandle(token);
  return ok;
}

}  // namespace

KeyAccessRights RightsThatRefuse(bool folder) {
  if (folder) return {kFolderRights, static_cast<int>(sizeof kFolderRights / sizeof(DWORD))};
  return {kFileRights, static_cast<int>(sizeof kFileRights / sizeof(DWORD))};
}

void CheckKeyAccess(HANDLE object, bool folder, KeyAccess* access) {
  access->rule = KeyAccessRule::kUnknown;
  SystemLibrary advapi(L"advapi32.dll");
  auto get_security = advapi.Find<GetSecurityInfoFunction>("GetSecurityInfo");
  // TOKEN_USER and the largest SID after it.
  alignas(TOKEN_USER) BYTE user_block[sizeof(TOKEN_USER) + 8 + 4 * 15];
  if (get_security == nullptr || !CurrentUser(advapi, user_block, sizeof user_block)) return;
  PSID user = reinterpret_cast<TOKEN_USER*>(user_block)->User.Sid;
  PSID owner = nullptr;
  PACL list = nullptr;
  if (get_security(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                   &owner, nullptr, &list, nullptr, &access->descriptor) != ERROR_SUCCESS) {
    access->descriptor = nullptr;
    return;
  }
  if (owner == nullptr) return;
  if (!SameSid(owner, user) && !IsKnown(owner, true)) {
    access->rule = KeyAccessRule::kOwner;
    access->who = owner;
    return;
  }
  if (list == nullptr) {
    access->rule = KeyAccessRule::kNoList;
    return;
  }
  KeyAccessRights refused = RightsThatRefuse(folder);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(list);
  std::size_t end = list->AclSize;
  std::size_t at = sizeof(ACL);
  for (WORD i = 0; i < list->AceCount; ++i) {
    if (at + sizeof(ACE_HEADER) > end) return;  // damaged: not trusted
    const auto* header = reinterpret_cast<const ACE_HEADER*>(bytes + at);
    if (header->AceSize < sizeof(ACE_HEADER) || at + header->AceSize > end) return;
    std::size_t next = at + header->AceSize;
    bool grants = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                  header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    // An entry only inherited by what the folder will hold says nothing of the folder itself.
    if (grants && (header->AceFlags & INHERIT_ONLY_ACE) == 0) {
      if (header->AceSize < offsetof(ACCESS_ALLOWED_ACE, SidStart) + 8) return;
      const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      const void* sid = &entry->SidStart;
      std::size_t room = header->AceSize - offsetof(ACCESS_ALLOWED_ACE, SidStart);
      if (SidBytes(sid, room) == 0) return;
      // The user the host runs as may hold rights too: a key made by an elevated `zav keygen`
      // is owned by Administrators and names the user, and the user choosing the key is no one
      // else choosing it.
      if (!SameSid(sid, owner) && !SameSid(sid, user) && !IsKnown(sid, true)) {
        DWORD mask = Specific(entry->Mask);
        for (int r = 0; r < refused.count; ++r) {
          if ((mask & refused.rights[r]) != 0) {
            access->rule = KeyAccessRule::kEntry;
            access->who = const_cast<void*>(sid);
            access->right = refused.rights[r];
            return;
          }
        }
      }
    }
    at = next;
  }
  access->rule = KeyAccessRule::kTrusted;
}

}  // namespace zav
