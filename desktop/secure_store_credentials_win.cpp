#include <windows.h>

#include <wincred.h>

#include "base/utf.h"
#include "desktop/secure_store_credentials.h"

namespace desktop::win {
namespace {

constexpr size_t kMaxBlob = 5 * 512;  // CRED_MAX_CREDENTIAL_BLOB_SIZE

std::wstring partName(std::string_view target, size_t part) {
  std::wstring name = base::toWide(target);
  if (part > 0) name += L"#" + std::to_wstring(part);
  return name;
}

base::Error storeError() {
  return base::wrap("хранилище учётных данных", base::lastSystemError());
}

// One part's bytes; nullopt when it does not exist.
base::Result<std::optional<std::string>> readPart(std::string_view target, size_t part) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(partName(target, part).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
    return base::fail(storeError());
  }
  std::string bytes(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  CredFree(cred);
  return bytes;
}

base::Status writePart(std::string_view target, size_t part, std::string_view bytes) {
  std::wstring name = partName(target, part);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = name.data();
  cred.CredentialBlobSize = static_cast<DWORD>(bytes.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return base::fail(storeError());
  return {};
}

// Deletes the parts from `first` on, up to the first that does not exist.
base::Status deleteParts(std::string_view target, size_t first) {
  for (size_t part = first;; ++part) {
    if (!CredDeleteW(partName(target, part).c_str(), CRED_TYPE_GENERIC, 0)) {
      if (GetLastError() == ERROR_NOT_FOUND) return {};
      return base::fail(storeError());
    }
  }
}

}  // namespace

base::Result<std::optional<std::string>> readCredential(std::string_view target) {
  std::string value;
  for (size_t part = 0;; ++part) {
    auto bytes = readPart(target, part);
    if (!bytes) return base::fail(bytes.error());
    if (!*bytes) {
      if (part == 0) return std::nullopt;
      break;  // a missing continuation ends the value
    }
    value += **bytes;
    if ((*bytes)->size() < kMaxBlob) break;
  }
  return value;
}

base::Status writeCredential(std::string_view target, std::string_view value) {
  // a value that fills its last part is followed by an empty one, so the reader knows it ended
  size_t parts = value.size() / kMaxBlob + 1;
  // continuations first: the first part, written last, makes the new value visible
  for (size_t part = parts; part-- > 0;) {
    auto status =
        writePart(target, part, value.substr(std::min(value.size(), part * kMaxBlob), kMaxBlob));
    if (!status) return status;
  }
  return deleteParts(target, parts);
}

base::Status deleteCredential(std::string_view target) {
  return deleteParts(target, 0);
}

}  // namespace desktop::win
