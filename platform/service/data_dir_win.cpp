#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "platform/service/data_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Full access for LocalSystem and Administrators only, inherited by everything inside.
constexpr wchar_t kDataDirSddl[] = L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { close(); }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE h_;
};

struct LocalDeleter {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalDescriptor = std::unique_ptr<void, LocalDeleter>;

base::Result<LocalDescriptor> dataDirDescriptor() {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataDirSddl, SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return base::fail(base::lastSystemError());
  }
  return LocalDescriptor(sd);
}

base::Error refused(const fs::path& dir, std::string_view why) {
  return base::Error("папка данных службы " + base::toUtf8(dir.wstring()) +
                     " отвергнута: " + std::string(why));
}

bool isLink(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The entry at `path`, held open without sharing deletion so that it cannot be renamed or
// replaced while it is looked at; a link (junction, symlink) is opened itself, not followed.
struct Pinned {
  Handle handle;
  DWORD attributes;
};
base::Result<Pinned> pin(const fs::path& path, DWORD access) {
  Handle h(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  if (!h) return base::fail(base::lastSystemError());
  // Read by path once pinned: it is the same entry, and the path also shows a link as one
  // where a handle (Wine's, of a host symlink) shows only its target.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return base::fail(base::lastSystemError());
  return Pinned{std::move(h), attributes};
}

bool isMissing(const base::Error& e) {
  return e.code() == ERROR_FILE_NOT_FOUND || e.code() == ERROR_PATH_NOT_FOUND;
}

// The account this process runs as: LocalSystem for the service, whoever started a console run.
bool isProcessUser(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  Handle hold(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return false;
  return EqualSid(reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid, sid);
}

// Only a real folder that the system, the administrators or this process's account own is ours:
// one an ordinary user made first, or a link to elsewhere, would put the key where they reach.
base::Status checkOurs(const fs::path& dir, const Pinned& pinned) {
  if (isLink(pinned.attributes) || !(pinned.attributes & FILE_ATTRIBUTE_DIRECTORY))
    return base::fail(refused(dir, "это ссылка или файл, а не папка"));
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetSecurityInfo(pinned.handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                             &owner, nullptr, nullptr, nullptr, &sd);
  LocalDescriptor hold(sd);
  if (rc != ERROR_SUCCESS) return base::fail(base::systemError(static_cast<int>(rc)));
  if (!owner || !(IsWellKnownSid(owner, WinLocalSystemSid) ||
                  IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || isProcessUser(owner))) {
    return base::fail(refused(dir, "её владелец — не система и не администраторы"));
  }
  return {};
}

// The names in the folder, read whole before anything in it is removed.
std::vector<std::wstring> entryNames(const fs::path& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// Only a real folder is entered, and only while it is pinned, so a link swapped in meanwhile is
// never followed; a link is removed itself (a folder link as a folder: the link, not its target).
base::Status removeEntry(const fs::path& path) {
  auto pinned = pin(path, FILE_READ_ATTRIBUTES);
  if (!pinned) return isMissing(pinned.error()) ? base::Status{} : base::fail(pinned.error());
  const DWORD attributes = pinned->attributes;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  base::Status result;
  if (folder && !isLink(attributes)) {
    for (const std::wstring& name : entryNames(path)) {
      if (auto st = removeEntry(path / name); !st && result) result = st;
    }
  }
  pinned->handle.close();  // an entry can only go once nothing holds it
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed && result) result = base::fail(base::lastSystemError());
  return result;
}

}  // namespace

std::filesystem::path serviceDataDir() {
  const wchar_t* programData = _wgetenv(L"ProgramData");
  // A service's working folder is System32: never fall back to a relative path.
  std::filesystem::path base = programData && *programData ? programData : L"C:\\ProgramData";
  return base / L"veltrano";
}

base::Status createServiceDataDir(const std::filesystem::path& dir) {
  // Parents first, so the folder itself is always made with its descriptor.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  auto sd = dataDirDescriptor();
  if (!sd) return base::fail(sd.error());
  SECURITY_ATTRIBUTES sa{sizeof sa, sd->get(), FALSE};
  if (CreateDirectoryW(dir.c_str(), &sa)) return {};
  if (GetLastError() != ERROR_ALREADY_EXISTS) return base::fail(base::lastSystemError());
  // Anyone may have made it first: taken only when it is ours, and protected again.
  auto pinned = pin(dir, READ_CONTROL | WRITE_DAC);
  if (!pinned) return base::fail(pinned.error());
  if (auto st = checkOurs(dir, *pinned); !st) return st;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd->get(), &present, &dacl, &defaulted))
    return base::fail(base::lastSystemError());
  DWORD rc = SetSecurityInfo(pinned->handle.get(), SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return base::fail(base::systemError(static_cast<int>(rc)));
  return {};
}

base::Status checkServiceDataDir(const std::filesystem::path& dir) {
  auto pinned = pin(dir, READ_CONTROL);
  if (!pinned) return base::fail(pinned.error());
  return checkOurs(dir, *pinned);
}

base::Status removeServiceDataDir(const std::filesystem::path& dir) {
  auto pinned = pin(dir, READ_CONTROL);
  if (!pinned) return isMissing(pinned.error()) ? base::Status{} : base::fail(pinned.error());
  // A link goes by itself; a folder someone else made is theirs, not walked by us.
  if (!isLink(pinned->attributes)) {
    if (auto st = checkOurs(dir, *pinned); !st) return st;
  }
  pinned->handle.close();
  return removeEntry(dir);
}

base::Status replaceFile(const std::filesystem::path& target, const std::filesystem::path& tmp,
                         std::string_view content) {
  {
    Handle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return base::fail(base::lastSystemError());
    while (!content.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(file.get(), content.data(), chunk, &written, nullptr)) {
        return base::fail(base::lastSystemError());
      }
      content.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) return base::fail(base::lastSystemError());
  }
  if (!MoveFileExW(tmp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::fail(base::lastSystemError());
  }
  return {};
}

}  // namespace platform
