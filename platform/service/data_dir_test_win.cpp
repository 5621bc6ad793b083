#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/service/data_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Wine makes no links and no files of other owners itself, but shows the host's symlinks as
// links and the host's other users as other owners: the host's tools make them.
using UnixFileName = char*(CDECL*)(const wchar_t*);

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string unixPath(const fs::path& p) {
  auto toUnix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = toUnix ? toUnix(p.c_str()) : nullptr;
  std::string out = name ? name : "";
  if (name) HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Starts a host program with Unix paths. Wine runs it but gives no handle to wait on: the
// caller waits for its effect.
void startHost(const std::string& program, const std::vector<fs::path>& args) {
  std::string line = "Z:\\bin\\" + program;
  for (const fs::path& a : args) line += " \"" + unixPath(a) + "\"";
  std::wstring wide = base::toWide(line);
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i, Sleep(50)) {
    if (done()) return true;
  }
  return false;
}

void hostLink(const fs::path& link, const fs::path& target) {
  startHost("ln -s", {target, link});
  ASSERT_TRUE(
      eventually([&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; }));
}

std::wstring owner(const fs::path& p) {
  PSID sid = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return L"?";
  }
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(sid, &text);
  std::wstring out = text ? text : L"?";
  LocalFree(text);
  LocalFree(sd);
  return out;
}

// Gives `dir` and what it holds to the host's user nobody, whom Wine shows as another owner.
void hostGiveAway(const fs::path& dir) {
  const std::wstring mine = owner(dir);
  startHost("chown -R 65534:65534", {dir});
  ASSERT_TRUE(eventually([&] { return owner(dir) != mine; }));
}

void hostRemoveAll(const fs::path& dir) {
  startHost("rm -rf", {dir});
  ASSERT_TRUE(
      eventually([&] { return GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES; }));
}

std::wstring dacl(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return L"?";
  }
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, nullptr);
  std::wstring out = text ? text : L"?";
  LocalFree(text);
  LocalFree(sd);
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvid-datadir-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(root_);
  }
  // Wine removes neither a host link nor what the host's other users own: the host does.
  void TearDown() override {
    std::error_code ec;
    if (underWine()) {
      hostRemoveAll(root_);
    } else {
      fs::remove_all(root_, ec);
    }
  }
  void reset() {
    hostRemoveAll(root_);
    fs::create_directories(root_);
  }
  fs::path root_;
};

TEST_F(DataDir, MadeForTheSystemAndAdministratorsOnlyAndAnExistingOneOfOursIsTaken) {
  const fs::path dir = root_ / "data" / "veltrano";
  EXPECT_FALSE(checkServiceDataDir(dir));  // checking makes nothing
  ASSERT_TRUE(createServiceDataDir(dir));
  EXPECT_TRUE(checkServiceDataDir(dir));
  EXPECT_EQ(dacl(dir).find(L";WD)"), std::wstring::npos) << dacl(dir);  // nothing for Everyone
  EXPECT_TRUE(createServiceDataDir(dir));
}

// Someone else made the path first: the service must not write its key into what they control,
// nor walk it on removal.
TEST_F(DataDir, AnExistingPathThatIsNotAFolderOfOursIsRefusedAndLeftAsItIs) {
  if (!underWine()) GTEST_SKIP() << "the links and owners here are made with Wine's host";
  const fs::path dir = root_ / "veltrano", elsewhere = root_ / "elsewhere";
  auto theirs = [](const fs::path& file) { std::ofstream(file) << "theirs"; };
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::path kept;  // must keep its content, and its folder its descriptor
  } cases[] = {
      {"a link to a folder",
       [&] {
         fs::create_directories(elsewhere);
         theirs(elsewhere / "file");
         hostLink(dir, elsewhere);
       },
       elsewhere / "file"},
      {"a file", [&] { theirs(dir); }, dir},
      {"a folder of another user",
       [&] {
         fs::create_directory(dir);
         theirs(dir / "file");
         hostGiveAway(dir);
       },
       dir / "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.make();
    const std::wstring before = dacl(c.kept.parent_path());
    EXPECT_FALSE(checkServiceDataDir(dir));
    auto st = createServiceDataDir(dir);
    EXPECT_FALSE(st);
    if (!st) {
      EXPECT_NE(st.error().text().find("папка данных службы"), std::string::npos)
          << st.error().text();
    }
    EXPECT_EQ(dacl(c.kept.parent_path()), before);
    (void)removeServiceDataDir(dir);
    EXPECT_EQ(read(c.kept), "theirs");
  }
}

TEST_F(DataDir, RemovalNeverFollowsALink) {
  if (!underWine()) GTEST_SKIP() << "the links here are made with Wine's host";
  const fs::path dir = root_ / "veltrano", outside = root_ / "outside";
  ASSERT_TRUE(createServiceDataDir(dir));
  fs::create_directories(dir / "update");
  fs::create_directories(outside);
  std::ofstream(dir / "state.json") << "{}";
  std::ofstream(dir / "update" / "setup.exe") << "x";
  SetFileAttributesW((dir / "update" / "setup.exe").c_str(), FILE_ATTRIBUTE_READONLY);
  std::ofstream(outside / "file") << "precious";
  hostLink(dir / "update" / "to-outside", outside);

  // Wine cannot remove a host link to a folder that holds something: only the rest must go.
  (void)removeServiceDataDir(dir);
  EXPECT_FALSE(fs::exists(dir / "state.json"));
  EXPECT_FALSE(fs::exists(dir / "update" / "setup.exe"));
  EXPECT_EQ(read(outside / "file"), "precious");

  // The data folder itself a link: its target stays whole.
  const fs::path linked = root_ / "linked";
  hostLink(linked, outside);
  (void)removeServiceDataDir(linked);
  EXPECT_EQ(read(outside / "file"), "precious");

  EXPECT_TRUE(removeServiceDataDir(root_ / "none"));  // nothing to remove
}

}  // namespace
}  // namespace platform
