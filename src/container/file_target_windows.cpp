// The output target on Windows, through the wide file functions on the path converted once from
// the host's code page. A file on disk is replaced by a temporary file beside it that is marked
// for deletion through its handle for as long as it is written, so that a process that dies
// meanwhile leaves nothing; the mark is cleared only for the rename over the target, which is
// made through the same handle.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/heap_object.h"
#include "common/system_library_windows.h"
#include "common/wide_path_windows.h"
#include "container/file_target.h"
#include "zav.h"

namespace zav {

struct OutputTarget {
  OutputOptions options;
  HANDLE handle = INVALID_HANDLE_VALUE;  // the temporary file, or the target written directly
  bool direct = false;
  bool existed = false;   // the path named a file when it was looked at
  bool marked = false;    // the temporary file goes when its handle closes
  bool replaced = false;  // the temporary file has become the target
  bool durability_confirmed = true;
  WidePath target;
  WidePath temporary;  // in the target's folder; empty while there is none
};

namespace {

// WriteFile moves at most a DWORD at a time; stay well below it.
constexpr std::size_t kLargestTransfer = 1u << 30;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A target that someone else has open for a moment (another writer's rename, a reader, a
// scanner) is tried again a few times over about half a second before the write fails.
constexpr int kReplaceAttempts = 12;
constexpr DWORD kFirstRetryDelayMs = 1;
constexpr DWORD kLongestRetryDelayMs = 100;

void CloseIfOpen(HANDLE* handle) {
  if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

bool SetDeleteMark(HANDLE handle, bool marked) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Whether the file is still to be deleted when its last handle closes; true when that cannot be
// told.
bool DeletePending(HANDLE handle) {
  FILE_STANDARD_INFO info = {};
  return !GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) ||
         info.DeletePending != FALSE;
}

// A conflict that goes away when the other holder lets go of the target.
bool IsPassingConflict(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

uint32_t u32Resolve(OutputTarget& target, const char* path) {
  uint32_t result = target.target.FromHost(path, ZAV_WRITE_FAILED);
  if (result == ZAV_OK) result = target.target.Resolve(ZAV_WRITE_FAILED);
  if (result != ZAV_OK) return result;
  if (target.target.IsDevice()) {
    // A device (NUL, CON) or a pipe cannot be replaced by a rename; it is written as it is. A
    // disk or volume opened as a device is not written at all.
    HANDLE device = CreateFileW(target.target.text(), GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return ZAV_WRITE_FAILED;
    if (GetFileType(device) == FILE_TYPE_DISK) {
      CloseHandle(device);
      return ZAV_WRITE_FAILED;
    }
    target.handle = device;
    target.direct = true;
    return ZAV_OK;
  }
  // The target is looked at without opening it: a handle of ours on it, however much it shared,
  // would keep another writer's rename from replacing it.
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (GetFileAttributesExW(target.target.text(), GetFileExInfoStandard, &attributes)) {
    // The read-only attribute refuses writing to everyone, administrators included; wine lets
    // a root process through, so it is looked at here rather than left to the rename.
    if ((attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      return ZAV_WRITE_FAILED;
    }
    target.existed = true;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    // A missing folder, a name that is not valid, a file that cannot be looked at.
    return ZAV_WRITE_FAILED;
  }
  if (target.target.DirectoryPrefixLength() == target.target.length()) return ZAV_WRITE_FAILED;
  return ZAV_OK;
}

}  // namespace

uint32_t u32ResolveTarget(const char* path, unsigned /*new_file_mode: no mode bits here*/,
                          const OutputOptions& options, OutputTarget** target) {
  *target = nullptr;
  auto* state = NewObject<OutputTarget>();
  if (state == nullptr) return ZAV_OUT_OF_MEMORY;
  state->options = options;
  uint32_t result = u32Resolve(*state, path);
  if (result != ZAV_OK) {
    ReleaseTarget(state);
    return result;
  }
  *target = state;
  return ZAV_OK;
}

bool IsWrittenDirectly(const OutputTarget& target) { return target.direct; }

bool NamedSomething(const OutputTarget& target) { return target.existed; }

Attempt CreateUnnamedTemporary(OutputTarget& /*target*/) { return Attempt::kUnsupported; }

namespace {

// A security descriptor whose access list lets only the current user in, with no inherited
// entry: the Windows form of mode 0600, for a key file. Freed with LocalFree; null on failure.
// advapi32 is loaded from the system folder for the moment (common/system_library_windows.h), so
// that zav.dll imports none but kernel32 and the C runtime.
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
  using OpenTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
  using TokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
  using SidToTextFn = BOOL(WINAPI*)(PSID, LPWSTR*);
  using TextToDescriptorFn = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  SystemLibrary advapi(L"advapi32.dll");
  auto open_token = advapi.Find<OpenTokenFn>("OpenProcessToken");
  auto token_information = advapi.Find<TokenInformationFn>("GetTokenInformation");
  auto sid_to_text = advapi.Find<SidToTextFn>("ConvertSidToStringSidW");
  auto text_to_descriptor =
      advapi.Find<TextToDescriptorFn>("ConvertStringSecurityDescriptorToSecurityDescriptorW");
  if (open_token == nullptr || token_information == nullptr || sid_to_text == nullptr ||
      text_to_descriptor == nullptr) {
    return nullptr;
  }
  HANDLE token = nullptr;
  if (!open_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD length = 0;
  bool known = token_information(token, TokenUser, user, sizeof user, &length) != 0;
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!known || !sid_to_text(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    return nullptr;
  }
  static constexpr wchar_t kStart[] = L"D:P(A;;FA;;;";
  constexpr std::size_t kStartLength = sizeof kStart / sizeof kStart[0] - 1;
  wchar_t text[kStartLength + 256 + 2] = {};
  std::size_t sid_length = wcslen(sid);
  bool fits = sid_length <= 256;
  if (fits) {
    std::memcpy(text, kStart, kStartLength * sizeof(wchar_t));
    std::memcpy(text + kStartLength, sid, sid_length * sizeof(wchar_t));
    text[kStartLength + sid_length] = L')';
  }
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!fits || !text_to_descriptor(text, SDDL_REVISION_1, &descriptor, nullptr)) return nullptr;
  return descriptor;
}

}  // namespace

// The temporary file beside the target, created new and marked for deletion from its first
// instant: a first handle creates it with delete-on-close, the writer's handle opened beside it
// takes the mark over through its disposition, which, unlike delete-on-close, can be cleared
// again; the first handle then closes. Nobody else can open the file while it is marked.
Attempt CreateNamedTemporary(OutputTarget& target, const char* name) {
  if (target.temporary.InFolderOf(target.target, name) != ZAV_OK) return Attempt::kFailed;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (target.options.fixed_access && (descriptor = OwnerOnlyDescriptor()) == nullptr) {
    target.temporary.Clear();
    return Attempt::kFailed;
  }
  SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
  HANDLE creator = CreateFileW(target.temporary.text(), DELETE, kShareAll,
                               descriptor != nullptr ? &security : nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (descriptor != nullptr) LocalFree(descriptor);
  if (creator == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    target.temporary.Clear();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Attempt::kNameTaken
                                                                       : Attempt::kFailed;
  }
  HANDLE writer = CreateFileW(target.temporary.text(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer != INVALID_HANDLE_VALUE && !SetDeleteMark(writer, true)) CloseIfOpen(&writer);
  // The file goes with the creator's handle unless the writer holds it now.
  CloseHandle(creator);
  if (writer == INVALID_HANDLE_VALUE) {
    target.temporary.Clear();
    return Attempt::kFailed;
  }
  target.handle = writer;
  target.marked = true;
  return Attempt::kDone;
}

bool WriteAll(OutputTarget& target, const uint8_t* data, std::size_t size) {
  if (target.handle == INVALID_HANDLE_VALUE) return false;
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
    DWORD done = 0;
    if (!WriteFile(target.handle, data, chunk, &done, nullptr) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

bool MakeDurable(OutputTarget& target) {
  return target.handle != INVALID_HANDLE_VALUE && FlushFileBuffers(target.handle) != 0;
}

Attempt NameTemporary(OutputTarget& /*target*/, const char* /*name*/) { return Attempt::kFailed; }

namespace {

enum class Renamed { kDone, kNameTaken, kFailed };

// Renames the temporary file to the target's name through its handle, replacing what is there
// or only while the name is free. The mark is cleared just before each rename (and seen to be
// gone) and set again when the rename fails, so that only the instant between clearing it and
// the rename can leave a complete temporary file behind. The rename replaces a new name and an
// existing file alike in one step on one volume.
Renamed RenameThroughHandle(OutputTarget& target, bool replace) {
  if (target.handle == INVALID_HANDLE_VALUE || target.temporary.empty()) return Renamed::kFailed;
  std::size_t name_bytes = target.target.length() * sizeof(wchar_t);
  std::size_t size = sizeof(FILE_RENAME_INFO) + name_bytes;
  auto* rename = static_cast<FILE_RENAME_INFO*>(std::calloc(1, size));
  if (rename == nullptr) return Renamed::kFailed;
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.target.text(), name_bytes + sizeof(wchar_t));
  Renamed outcome = Renamed::kFailed;
  DWORD delay = kFirstRetryDelayMs;
  for (int attempt = 1; attempt <= kReplaceAttempts && !target.replaced; ++attempt) {
    if (!SetDeleteMark(target.handle, false)) break;
    target.marked = false;
    // A mark that did not go would delete the target once it has been renamed into its place.
    if (DeletePending(target.handle)) {
      target.marked = true;
      break;
    }
    if (SetFileInformationByHandle(target.handle, FileRenameInfo, rename,
                                   static_cast<DWORD>(size))) {
      target.replaced = true;
      outcome = Renamed::kDone;
      break;
    }
    DWORD error = GetLastError();
    if (!SetDeleteMark(target.handle, true)) break;
    target.marked = true;
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
      outcome = Renamed::kNameTaken;
      break;
    }
    if (!IsPassingConflict(error) || attempt == kReplaceAttempts) break;
    Sleep(delay);
    delay = delay * 2 < kLongestRetryDelayMs ? delay * 2 : kLongestRetryDelayMs;
  }
  std::free(rename);
  if (outcome != Renamed::kDone) return outcome;
  // The file is the target now: nothing of it may be removed any more, and the call has
  // succeeded whatever comes after. The flush returns only once the rename is on disk, as a
  // write-through move does; the content itself was flushed before the rename. Where the flush
  // or the close fails, the rename's durability is not confirmed (as where a POSIX directory
  // cannot be synced), which is not a failure to replace: the old file is gone.
  target.temporary.Clear();
  bool durable = FlushFileBuffers(target.handle) != 0;
  bool closed = CloseHandle(target.handle) != 0;
  target.handle = INVALID_HANDLE_VALUE;
  target.durability_confirmed = durable && closed;
  return Renamed::kDone;
}

}  // namespace

// A folder in the target's place fails the rename itself; nothing is looked at before it.
bool TargetStillReplaceable(const OutputTarget& /*target*/) { return true; }

bool ReplaceTarget(OutputTarget& target) {
  return RenameThroughHandle(target, true) == Renamed::kDone;
}

Attempt PlaceWithoutReplacing(OutputTarget& target) {
  switch (RenameThroughHandle(target, false)) {
    case Renamed::kDone:
      return Attempt::kDone;
    case Renamed::kNameTaken:
      return Attempt::kNameTaken;
    case Renamed::kFailed:
      break;
  }
  return Attempt::kFailed;
}

bool DurabilityConfirmed(const OutputTarget& target) { return target.durability_confirmed; }

bool FinishDirect(OutputTarget& target) {
  HANDLE handle = target.handle;
  target.handle = INVALID_HANDLE_VALUE;
  return handle != INVALID_HANDLE_VALUE && CloseHandle(handle) != 0;
}

void RemoveTemporary(OutputTarget& target) {
  if (target.handle != INVALID_HANDLE_VALUE && !target.direct && !target.replaced &&
      !target.marked) {
    target.marked = SetDeleteMark(target.handle, true);
  }
  CloseIfOpen(&target.handle);
  // A mark that could not be set again: removed by name instead.
  if (!target.temporary.empty() && !target.marked) DeleteFileW(target.temporary.text());
  target.temporary.Clear();
  target.marked = false;
}

void ReleaseTarget(OutputTarget* target) {
  if (target == nullptr) return;
  RemoveTemporary(*target);
  DeleteObject(target);
}

uint64_t NameSeed() {
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return static_cast<uint64_t>(ticks.QuadPart) ^
         (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
         (static_cast<uint64_t>(GetCurrentThreadId()) << 24);
}

}  // namespace zav
