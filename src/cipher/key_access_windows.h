// The access-list rule for key material on Windows, the counterpart of the owner and mode rule
// on Linux: nobody but the key file's owner, the user the host runs as, SYSTEM, Administrators
// and TrustedInstaller may change the key file or the folder that holds it, and the owner of each
// is the user, SYSTEM, Administrators or TrustedInstaller. Written once for the library, which
// refuses, and the tool, which names the entry.
#pragma once

#include <windows.h>

namespace zav {

enum class KeyAccessRule {
  kTrusted,  // nobody else may change it
  kUnknown,  // its owner and access list could not be read
  kNoList,   // it has no access list, which lets anyone do anything
  kOwner,    // its owner is not one of those above (who)
  kEntry,    // an entry lets someone else change it (who, right)
};

// The verdict on one object, with the security descriptor that who points into.
struct KeyAccess {
  KeyAccessRule rule = KeyAccessRule::kUnknown;
  PSID who = nullptr;
  DWORD right = 0;  // kEntry: the first of the rights of KeyAccessRights() that the entry grants
  PSECURITY_DESCRIPTOR descriptor = nullptr;

  KeyAccess() = default;
  KeyAccess(const KeyAccess&) = delete;
  KeyAccess& operator=(const KeyAccess&) = delete;
  ~KeyAccess() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
};

// The rights that nobody else may hold, in the order a refusal names them: on a file, to write,
// append, delete, change the access list, take ownership; on a folder, to add a file or a folder,
// delete an entry, delete the folder, change its access list, take ownership.
struct KeyAccessRights {
  const DWORD* rights;
  int count;
};
KeyAccessRights RightsThatRefuse(bool folder);

// Judges an object opened with READ_CONTROL, for the user this thread runs as.
void CheckKeyAccess(HANDLE object, bool folder, KeyAccess* access);

}  // namespace zav
