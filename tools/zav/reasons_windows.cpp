// The checks behind the reasons on Windows: each repeats, without side effects, the step of the
// library that can fail, and names what stands in its way.
#include <windows.h>
#include <sddl.h>
#include <string.h>
#include <wincrypt.h>

#include <cstring>
#include <string>

#include "cipher/key_access_windows.h"
#include "file_formats.h"
#include "reasons.h"
#include "windows_errno.h"

namespace zav::cli {
namespace {

constexpr long long kKeyFileBytes = static_cast<long long>(kKeyMaterialBytes);
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Errno(int error) { return strerror(error); }

std::string LastErrorReason(const char* held_open) {
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION ? held_open : Errno(ErrnoOf(error));
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string FolderOf(const std::string& path) {
  std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

// Opens as the library does: shared for reading only.
std::string OpenForReadingReason(const std::string& path, LARGE_INTEGER* size, bool* disk) {
  if (IsFolder(path)) return Errno(EISDIR);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return LastErrorReason("the file is open for writing elsewhere");
  *disk = GetFileType(file) == FILE_TYPE_DISK;
  if (!*disk || !GetFileSizeEx(file, size)) size->QuadPart = -1;
  CloseHandle(file);
  return "";
}

}  // namespace

std::string ReadFailureReason(const std::string& path) {
  LARGE_INTEGER size;
  bool disk = false;
  std::string reason = OpenForReadingReason(path, &size, &disk);
  if (!reason.empty()) return reason;
  if (!disk) return "not a regular file";
  return "";
}

std::string WriteFailureReason(const std::string& path) {
  if (IsFolder(path)) return Errno(EISDIR);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
      return LastErrorReason("the file is open elsewhere");
  } else {
    bool disk = GetFileType(file) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    bool read_only = disk && GetFileInformationByHandle(file, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    CloseHandle(file);
    if (!disk) return "";  // written as it is, never replaced
    if (read_only) return "the file is read-only";
    // Replacing it deletes the old file: a holder that does not share deletion prevents that.
    HANDLE probe = CreateFileA(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return LastErrorReason("the file is open elsewhere");
    CloseHandle(probe);
  }
  // A regular target is replaced by a new file beside it, so its folder must take one.
  std::string folder = FolderOf(path);
  DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Errno(ErrnoOf(GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Errno(ENOTDIR);
  return "";
}

namespace {

// A SID as the system names it ("Everyone", "BUILTIN\\Users"), else in its S-1-... form.
std::string AccountName(PSID sid) {
  char name[256];
  char domain[256];
  DWORD name_size = sizeof name;
  DWORD domain_size = sizeof domain;
  SID_NAME_USE use;
  if (LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    return domain[0] == '\0' ? std::string(name) : std::string(domain) + "\\" + name;
  }
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "an unknown account";
  std::string spelled = text;
  LocalFree(text);
  return spelled;
}

// What a refused right lets someone do, worded for "X may ... the key file".
const char* RightWords(DWORD right, bool folder) {
  switch (right) {
    case FILE_WRITE_DATA:  // FILE_ADD_FILE on a folder
      return folder ? "add files to" : "write";
    case FILE_APPEND_DATA:  // FILE_ADD_SUBDIRECTORY on a folder
      return folder ? "add folders to" : "append to";
    case FILE_DELETE_CHILD:
      return "delete files in";
    case DELETE:
      return "delete";
    case WRITE_DAC:
      return "change the access list of";
    default:
      return "take ownership of";
  }
}

// The access-list rule, as the library applies it (cipher/key_access_windows.cpp), for the key
// file or its folder opened by name.
std::string AccessReason(const std::string& name, bool folder) {
  const char* what = folder ? "the key file's folder" : "the key file";
  HANDLE object = CreateFileA(name.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                              folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (object == INVALID_HANDLE_VALUE) return LastErrorReason("the folder is held elsewhere");
  KeyAccess access;
  CheckKeyAccess(object, folder, &access);
  CloseHandle(object);
  switch (access.rule) {
    case KeyAccessRule::kTrusted:
      return "";
    case KeyAccessRule::kUnknown:
      return std::string("the owner and access list of ") + what + " cannot be read";
    case KeyAccessRule::kNoList:
      return std::string(what) + " has no access list, so anyone may change it";
    case KeyAccessRule::kOwner:
      return std::string(what) + " is owned by " + AccountName(access.who) +
             ", neither you, SYSTEM, Administrators nor TrustedInstaller";
    case KeyAccessRule::kEntry:
      return AccountName(access.who) + " may " + RightWords(access.right, folder) + " " + what;
  }
  return "";
}

// A protected key file that does not give key material: another version, or a blob that DPAPI
// does not unprotect for this user on this machine, or one that holds something else.
std::string ProtectedKeyReason(const std::string& path, long long size) {
  if (size <= static_cast<long long>(kProtectedKeyHeaderBytes) ||
      size > static_cast<long long>(kProtectedKeyMostBytes)) {
    return "";
  }
  std::string content(static_cast<std::size_t>(size), '\0');
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  bool read = std::fread(content.data(), 1, content.size(), file) == content.size();
  std::fclose(file);
  if (!read || std::memcmp(content.data(), kProtectedKeyMagic, sizeof kProtectedKeyMagic) != 0) {
    return "";
  }
  auto version = static_cast<unsigned char>(content[sizeof kProtectedKeyMagic]);
  if (version != kProtectedKeyVersion) {
    return "key file is a protected key of version " + std::to_string(version) +
           ", which this zav cannot read";
  }
  DATA_BLOB blob = {static_cast<DWORD>(content.size() - kProtectedKeyHeaderBytes),
                    reinterpret_cast<BYTE*>(content.data() + kProtectedKeyHeaderBytes)};
  DATA_BLOB entropy = {static_cast<DWORD>(sizeof kProtectedKeyEntropy - 1),
                       reinterpret_cast<BYTE*>(const_cast<char*>(kProtectedKeyEntropy))};
  DATA_BLOB plain = {0, nullptr};
  if (!CryptUnprotectData(&blob, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain)) {
    return "key file's protection cannot be removed for this user on this machine, or it is "
           "damaged: " +
           SystemMessage(GetLastError());
  }
  DWORD plain_size = plain.cbData;
  SecureZeroMemory(plain.pbData, plain.cbData);
  LocalFree(plain.pbData);
  if (plain_size == kKeyMaterialBytes) return "";
  return "key file's protected content is " + std::to_string(plain_size) + " bytes, must be " +
         std::to_string(kKeyFileBytes);
}

}  // namespace

std::string KeyFailureReason(const std::string& path) {
  LARGE_INTEGER size;
  bool disk = false;
  std::string reason = OpenForReadingReason(path, &size, &disk);
  if (!reason.empty()) return reason;
  if (!disk) return "key file is not a regular file";
  // In the library's order: the folder, the file, then what it holds.
  reason = AccessReason(FolderOf(path), true);
  if (reason.empty()) reason = AccessReason(path, false);
  if (!reason.empty()) return reason;
  if (size.QuadPart != kKeyFileBytes) {
    reason = ProtectedKeyReason(path, static_cast<long long>(size.QuadPart));
    if (!reason.empty()) return reason;
    return "key file is " + std::to_string(static_cast<long long>(size.QuadPart)) +
           " bytes, must be " + std::to_string(kKeyFileBytes);
  }
  return "";
}

}  // namespace zav::cli
