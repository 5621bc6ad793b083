#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <string>

#include "base/utf.h"
#include "platform/service/service.h"
#include "platform/service/status_reporter_win.h"

namespace platform {
namespace {

// What the dispatcher's entry needs; the dispatcher runs one service per process.
struct Dispatch {
  std::wstring name;
  const ServiceBody* body = nullptr;
  ControlQueue controls;  // outlives the handler, which the manager may call until the end
};
Dispatch* g_dispatch = nullptr;

// A stop waits at most for one command that is building a tunnel: a minute of progress is
// ample, and a stop that hangs beyond it shows as hung.
constexpr std::chrono::seconds kProgressBeat{1};
constexpr int kProgressBeats = 60;

class ScmSink final : public StatusSink {
 public:
  explicit ScmSink(SERVICE_STATUS_HANDLE handle)
      : reporter_(
            [handle](const SERVICE_STATUS& st) {
              SERVICE_STATUS copy = st;
              SetServiceStatus(handle, &copy);
            },
            kProgressBeat, kProgressBeats) {}

  void report(const ServiceStatus& status) override {
    reporter_.report(static_cast<DWORD>(status.state), status.controlsAccepted);
  }
  void stopped(const ServiceExit& exit) {
    reporter_.report(SERVICE_STOPPED, 0, exit.exitCode, exit.serviceExitCode);
  }

 private:
  StatusReporter reporter_;
};

DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID context) {
  static_cast<ControlQueue*>(context)->push(control);
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(g_dispatch->name.c_str(), onControl, &g_dispatch->controls);
  if (!handle) return;
  ScmSink sink(handle);
  sink.stopped((*g_dispatch->body)(g_dispatch->controls, sink));
}

DWORD parentPid() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  DWORD self = GetCurrentProcessId(), parent = 0;
  PROCESSENTRY32W entry{sizeof entry};
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snap);
  return parent;
}

std::wstring processName(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return {};
  std::wstring name;
  PROCESSENTRY32W entry{sizeof entry};
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == pid) name = entry.szExeFile;
  }
  CloseHandle(snap);
  return name;
}

}  // namespace

bool startedAsService() {
  // The service control manager (services.exe) starts every service process itself.
  DWORD parent = parentPid();
  return parent != 0 && lstrcmpiW(processName(parent).c_str(), L"services.exe") == 0;
}

int runAsService(std::string_view name, const ServiceBody& body) {
  static Dispatch dispatch;
  dispatch.name = base::toWide(name);
  dispatch.body = &body;
  g_dispatch = &dispatch;
  SERVICE_TABLE_ENTRYW table[] = {{dispatch.name.data(), serviceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherW(table);  // its own failure has nobody to report to
  return 0;
}

}  // namespace platform
