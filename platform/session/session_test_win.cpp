/*
 * Tests the Windows session helpers: how commandLine quotes arguments, that startDetached starts a
 * program without waiting for it, and that sessionOfProcess agrees with ProcessIdToSessionId.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/session/command_line_win.h"
#include "platform/session/session.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CommandLine, QuotesWhatTheRuntimeWouldSplitOrStrip) {
  struct Case {
    std::vector<std::string> args;
    std::wstring line;
  };
  // Arguments with no space, quote or trailing backslash go in bare. Ones with a space and empty
  // ones are quoted, and an inner quote becomes \". A trailing backslash inside quotes is doubled
  // so it does not escape the closing quote, while the backslash in a\b stays single.
  const Case cases[] = {
      {{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/FROMKORVID=1"},
       LR"("C:\Program Files\veltrano\setup.exe" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /FROMKORVID=1)"},
      {{}, LR"("C:\Program Files\veltrano\setup.exe")"},
      {{"two words", ""}, LR"("C:\Program Files\veltrano\setup.exe" "two words" "")"},
      {{R"(say "hi")", R"(C:\dir with space\)"},
       LR"("C:\Program Files\veltrano\setup.exe" "say \"hi\"" "C:\dir with space\\")"},
      {{R"(a\b)"}, LR"("C:\Program Files\veltrano\setup.exe" a\b)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commandLine(LR"(C:\Program Files\veltrano\setup.exe)", c.args), c.line);
}

TEST(StartDetached, RunsTheProgramWithItsArgumentsWithoutWaiting) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  fs::path made =
      fs::temp_directory_path() / ("session_test." + std::to_string(GetCurrentProcessId()));
  fs::remove_all(made);
  ASSERT_TRUE(startDetached(fs::path(system) / "cmd.exe", {"/c", "mkdir", made.string()}));
  // cmd.exe makes the folder after startDetached has returned, so the test polls up to 1000 times
  // at 10 ms.
  for (int i = 0; i < 1000 && !fs::exists(made); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::is_directory(made));
  fs::remove_all(made);

  // CreateProcessW cannot start a missing file, so this call fails.
  EXPECT_FALSE(startDetached(fs::path(system) / "no-such-installer.exe", {}));
}

TEST(SessionOfProcess, IsZeroForNoProcess) {
  EXPECT_EQ(sessionOfProcess(0), 0u);
  DWORD own = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &own));
  EXPECT_EQ(sessionOfProcess(GetCurrentProcessId()), own);
}

}  // namespace
}  // namespace platform
