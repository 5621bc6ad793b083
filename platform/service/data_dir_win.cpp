#include <windows.h>

#include <sddl.h>

#include <cstdlib>
#include <system_error>

#include "base/utf.h"
#include "platform/service/data_dir.h"

namespace platform {
namespace {

// Full access for LocalSystem and Administrators only, inherited by everything inside.
constexpr wchar_t kDataDirSddl[] = L"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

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
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataDirSddl, SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return base::fail(base::lastSystemError());
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  BOOL made = CreateDirectoryW(dir.c_str(), &sa);
  DWORD error = made ? 0 : GetLastError();
  LocalFree(sd);
  // An existing folder keeps its own descriptor.
  if (!made && error != ERROR_ALREADY_EXISTS) return base::fail(base::systemError(int(error)));
  return {};
}

base::Status replaceFile(const std::filesystem::path& target, const std::filesystem::path& tmp,
                         std::string_view content) {
  {
    Handle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return base::fail(base::lastSystemError());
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
