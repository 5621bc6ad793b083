/*
 * Installs, repoints and removes a Windows service through the service control manager.
 * installService opens the manager and either repoints an existing service at the configured
 * binary or creates it. On both paths it then applies the access list and the recovery actions,
 * stops any running instance and starts the service again. uninstallService stops the service,
 * removes its data folder and deletes it. ScHandle closes every manager and service handle when it
 * leaves scope; the manager is declared first, so it outlives the service handle opened from it.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "platform/service/data_dir.h"
#include "platform/service/install.h"
#include "platform/service/recovery_win.h"

namespace platform {
namespace {

constexpr DWORD kManagerAllAccess = 0xF003F;
constexpr DWORD kServiceAllAccess = 0xF01FF;
constexpr DWORD kSidTypeUnrestricted = 1;

// Owns one service-control handle and closes it on destruction. The declared move members leave it
// move-only, and move assignment swaps, so the handle it held before goes to the source, which
// closes it when it is destroyed.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  ScHandle(ScHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  ScHandle& operator=(ScHandle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

std::wstring quoted(const std::filesystem::path& path) {
  return L"\"" + path.wstring() + L"\"";
}

void setSidType(SC_HANDLE service) {
  SERVICE_SID_INFO info{kSidTypeUnrestricted};
  ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &info);
}

base::Result<ScHandle> create(SC_HANDLE manager, const ServiceConfig& config) {
  const std::wstring path = config.binaryPath.wstring();
  // A path without spaces is passed unchanged; one with a space is quoted so the manager does not
  // split it at the space.
  const std::wstring binary =
      path.find(L' ') == std::wstring::npos ? path : quoted(config.binaryPath);
  ScHandle service(CreateServiceW(
      manager, base::toWide(config.name).c_str(), base::toWide(config.displayName).c_str(),
      kServiceAllAccess, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
      binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  // Without a service handle nothing else can be set, so the create call's system error is
  // returned.
  if (!service) return base::fail(base::lastSystemError());
  // The service exists and runs without these; a manager that keeps none of them is no failure.
  std::wstring description = base::toWide(config.description);
  // SERVICE_DESCRIPTIONW takes a mutable pointer, hence data() of a local copy that lives until
  // the call below.
  SERVICE_DESCRIPTIONW desc{description.data()};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &desc);
  setSidType(service.get());
  // Delayed start is off, so the service starts together with the other automatic services at
  // boot.
  SERVICE_DELAYED_AUTO_START_INFO delayed{FALSE};
  ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed);
  return service;
}

// Only the binary path changes; every other setting of the existing service stays.
void repoint(SC_HANDLE service, const ServiceConfig& config) {
  // SERVICE_NO_CHANGE and the null arguments keep type, start, error control, account and
  // dependencies; here the path is quoted whether or not it holds a space.
  ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                       quoted(config.binaryPath).c_str(), nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
  setSidType(service);
}

void setAccess(SC_HANDLE service, const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  // An SDDL text that does not parse leaves the service's access as it was and reports nothing.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(base::toWide(sddl).c_str(),
                                                            SDDL_REVISION_1, &sd, nullptr)) {
    return;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points inside sd, so it is applied before LocalFree releases the descriptor; a descriptor
  // without a DACL changes nothing.
  if (GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present) {
    SetSecurityInfo(service, SE_SERVICE, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                    nullptr);
  }
  LocalFree(sd);
}

void setRecovery(SC_HANDLE service, const ServiceConfig& config) {
  // recovery owns the action array and the empty texts that the structure points to, so it must
  // live across the call.
  RecoverySettings recovery(config);
  ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, recovery.get());
}

void waitStopped(SC_HANDLE service) {
  // Returns as soon as the service is stopped or its status cannot be read. After kStopPolls
  // polls, kStopPollInterval apart, it returns anyway, and the service may still be stopping.
  for (int i = 0; i < kStopPolls; ++i) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) return;
    std::this_thread::sleep_for(kStopPollInterval);
  }
}

void stopAndWait(SC_HANDLE service) {
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);  // not running is fine
  waitStopped(service);
}

}  // namespace

RecoverySettings::RecoverySettings(const ServiceConfig& config) {
  // Each delay counts in seconds and becomes a restart action in milliseconds: delays {5s, 30s}
  // give actions of 5000 and 30000.
  for (auto delay : config.restartDelays)
    actions_.push_back({SC_ACTION_RESTART, static_cast<DWORD>(delay.count() * 1000)});
  // The reset period is in seconds: a reset of 24h gives 86400.
  settings_.dwResetPeriod = static_cast<DWORD>(config.failureCountReset.count());
  settings_.lpRebootMsg = none_;
  settings_.lpCommand = none_;
  settings_.cActions = static_cast<DWORD>(actions_.size());
  // settings_ points into actions_ and none_, so get() is valid only while this object lives.
  settings_.lpsaActions = actions_.data();
}

base::Result<std::filesystem::path> programPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::fail(base::lastSystemError());
    // GetModuleFileNameW returns the full buffer size when it truncates, so n equal to the size
    // means retry with twice the room: a 300-character path is cut at 260 and fits at 520.
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

base::Status installService(const ServiceConfig& config) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, kManagerAllAccess));
  if (!manager) return base::fail(base::lastSystemError());
  ScHandle service(
      OpenServiceW(manager.get(), base::toWide(config.name).c_str(), kServiceAllAccess));
  if (service) {
    repoint(service.get(), config);
  } else {
    auto made = create(manager.get(), config);
    if (!made) return base::fail(made.error());
    service = std::move(*made);
  }
  setAccess(service.get(), config.accessSddl);
  setRecovery(service.get(), config);
  // Stopping first means the start below runs the binary just configured, not an old instance left
  // running; a newly created service is not running, and the stop ignores that.
  stopAndWait(service.get());
  // If the start fails, the service stays installed with its new settings and the error is
  // returned.
  if (!StartServiceW(service.get(), 0, nullptr)) return base::fail(base::lastSystemError());
  return {};
}

base::Status uninstallService(std::string_view name, const std::filesystem::path& dataDir) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, kManagerAllAccess));
  if (!manager) return base::fail(base::lastSystemError());
  ScHandle service(OpenServiceW(manager.get(), base::toWide(name).c_str(), kServiceAllAccess));
  // A service that does not exist counts as uninstalled, and its data folder is left untouched.
  if (!service) return {};
  // Stopping comes before the data folder is removed, and the removal's result is ignored, so a
  // folder that will not go does not block the deletion.
  stopAndWait(service.get());
  (void)removeServiceDataDir(dataDir);
  if (!DeleteService(service.get())) return base::fail(base::lastSystemError());
  return {};
}

}  // namespace platform
