// The state and process of an installed service, for the Wine scenarios of the service program:
//   service_probe NAME   prints "STATE PID" (STATE as the control manager numbers it) and exits
//                        0, or prints "error CODE" when the service cannot be opened and exits 1
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: service_probe NAME\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, argv[1], SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS_PROCESS status{};
  DWORD size = 0;
  bool ok = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                            reinterpret_cast<BYTE*>(&status), sizeof status, &size);
  if (ok) {
    std::printf("%lu %lu\n", status.dwCurrentState, status.dwProcessId);
  } else {
    std::printf("error %lu\n", GetLastError());
  }
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return ok ? 0 : 1;
}
