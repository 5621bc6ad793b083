/*
 * Wraps the Windows service control manager. connectServiceManager opens it with only the connect
 * right, openService opens one service with only the query-status and start rights, and ScHandle
 * closes each handle when its owner is destroyed.
 */
#include <windows.h>

#include "base/utf.h"
#include "platform/service/control.h"

namespace platform {
namespace {

// Copying is deleted and no move is declared, so each handle stays with the single object that
// holds it.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

class WinService final : public ServiceHandle {
 public:
  explicit WinService(SC_HANDLE h) : h_(h) {}

  base::Status start() override {
    // A service that is already running makes StartServiceW fail, and that is passed on as an
    // error.
    if (!StartServiceW(h_.get(), 0, nullptr)) return base::fail(base::lastSystemError());
    return {};
  }

  base::Result<bool> running() override {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(h_.get(), &status)) return base::fail(base::lastSystemError());
    // Only SERVICE_RUNNING counts; a pending start gives false.
    return status.dwCurrentState == SERVICE_RUNNING;
  }

 private:
  ScHandle h_;
};

class WinServiceManager final : public ServiceManager {
 public:
  explicit WinServiceManager(SC_HANDLE h) : h_(h) {}

  base::Result<std::unique_ptr<ServiceHandle>> openService(std::string_view name) override {
    SC_HANDLE s =
        OpenServiceW(h_.get(), base::toWide(name).c_str(), SERVICE_QUERY_STATUS | SERVICE_START);
    // OpenServiceW's own error, such as for a missing service, becomes the result.
    if (!s) return base::fail(base::lastSystemError());
    return std::make_unique<WinService>(s);
  }

 private:
  ScHandle h_;
};

}  // namespace

base::Result<std::unique_ptr<ServiceManager>> connectServiceManager() {
  SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!h) return base::fail(base::lastSystemError());
  return std::make_unique<WinServiceManager>(h);
}

}  // namespace platform
