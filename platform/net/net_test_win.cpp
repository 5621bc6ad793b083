#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/net/dyn_win.h"
#include "platform/net/net.h"

namespace platform {
namespace {

// Wine has the route table; route writes and interface rows are not there, and must fail
// cleanly rather than crash.
TEST(WinNet, ReadsTheRouteTableAndFailsCleanlyWhereTheSystemLacksAFunction) {
  auto net = createNet();
  auto table = net->routes4();
  ASSERT_TRUE(table) << table.error().text();
  for (const Route& r : *table) EXPECT_TRUE(r.dest.addr.isV4());
  auto bad = net->luidFromGuid("not a guid");
  EXPECT_FALSE(bad);
  auto st = net->setDns(0, {Addr::v4(10, 8, 0, 1)});
  EXPECT_FALSE(st);  // no adapter 0, or no such function
  if (!st) {
    EXPECT_FALSE(st.error().text().empty());
  }
}

std::wstring moduleFolder(FARPROC fn) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(fn)), &module)) {
    return L"?";
  }
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(module, path, MAX_PATH);
  return std::filesystem::path(path).parent_path().wstring();
}

// A library of the same name where the search path looks before System32 must not be loaded.
TEST(WinNet, SystemLibrariesComeFromSystem32Only) {
  namespace fs = std::filesystem;
  wchar_t system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const fs::path planted =
      fs::temp_directory_path() / ("planted-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(planted);
  struct Case {
    const wchar_t* dll;
    const char* function;
  } cases[] = {{L"fwpuclnt.dll", "FwpmEngineOpen0"}, {L"iphlpapi.dll", "GetIpForwardTable2"}};
  for (const Case& c : cases) {
    // Any loadable library will do as the impostor.
    fs::copy_file(fs::path(system) / L"version.dll", planted / c.dll,
                  fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(SetDllDirectoryW(planted.c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    FARPROC fn = dyn::find(c.dll, c.function);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(lstrcmpiW(moduleFolder(fn).c_str(), system), 0) << moduleFolder(fn);
  }
  SetDllDirectoryW(nullptr);
  std::error_code ec;
  fs::remove_all(planted, ec);
}

TEST(WinNet, ResolvesLiterals) {
  auto a = resolveHost("127.0.0.1");
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_FALSE(a->empty());
  EXPECT_EQ(a->front().text(), "127.0.0.1");
}

}  // namespace
}  // namespace platform
