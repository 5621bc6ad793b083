/*
 * Windows side of the session helpers: finding a process's session, starting a hidden program the
 * service never waits for, and starting a program as the user of a given session. Both starts
 * build the command line with commandLine. Both close the returned process and thread handles at
 * once, so nothing of the child is kept.
 */
#include <windows.h>

#include <userenv.h>
#include <wtsapi32.h>

#include "platform/session/command_line_win.h"
#include "platform/session/session.h"

namespace platform {
namespace {

constexpr DWORD kDetachedHidden = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;  // 0x208

// Owns the user token for the span of launchIn and closes it on every return path.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

// Owns the environment block made from the user's token and frees it on every return path.
struct Environment {
  void* block = nullptr;
  ~Environment() {
    if (block) DestroyEnvironmentBlock(block);
  }
};

void release(const PROCESS_INFORMATION& process) {
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace

uint32_t sessionOfProcess(uint32_t pid) {
  DWORD session = 0;
  // Pid 0 and a failed lookup both give 0.
  if (pid == 0 || !ProcessIdToSessionId(pid, &session)) return 0;
  return session;
}

base::Status startDetached(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
  std::wstring line = commandLine(program, args);
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, kDetachedHidden,
                      nullptr, nullptr, &startup, &process))
    return base::fail(base::lastSystemError());
  release(process);
  return {};
}

base::Status launchIn(uint32_t session, const std::filesystem::path& program) {
  // Session 0 is taken to mean whoever is at the physical console.
  if (session == 0) session = WTSGetActiveConsoleSessionId();
  Handle token;
  if (!WTSQueryUserToken(session, &token.h)) return base::fail(base::lastSystemError());
  Environment env;
  // FALSE gives a block of the user's own variables only, with nothing inherited from the service.
  if (!CreateEnvironmentBlock(&env.block, token.h, FALSE))
    return base::fail(base::lastSystemError());
  std::wstring line = commandLine(program, {});
  // The program starts with its own folder as the working directory.
  std::wstring folder = program.parent_path().wstring();
  // lpDesktop takes a non-const pointer, hence a writable array. It names the interactive desktop
  // of the session.
  wchar_t desktop[] = L"winsta0\\default";
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW), .lpDesktop = desktop};
  PROCESS_INFORMATION process{};
  if (!CreateProcessAsUserW(token.h, nullptr, line.data(), nullptr, nullptr, FALSE,
                            CREATE_UNICODE_ENVIRONMENT, env.block, folder.c_str(), &startup,
                            &process))
    return base::fail(base::lastSystemError());
  release(process);
  return {};
}

}  // namespace platform
