/*
 * Tests the Linux session helpers: the environment built for a user's graphical session, the
 * errors launchIn gives when no logind session exists, detached starts through startDetached and
 * spawnDetached, and sessionOfProcess. The process tests share one pattern. A shell script made by
 * recorder writes its arguments, uid, working folder, parent pid and environment into a file.
 * waitFor polls for that file, so each test reads back what the started program actually saw.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/session/session.h"
#include "platform/session/spawn_linux.h"
#include "platform/session/user_env_linux.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the test's own, gone with it.
struct TempDir {
  // The pid in the name keeps parallel runs of the test binary apart.
  fs::path path = fs::temp_directory_path() / ("session_test." + std::to_string(::getpid()));
  TempDir() {
    // Clears what an earlier run with the same pid left, so the folder starts empty.
    fs::remove_all(path);
    fs::create_directories(path);
    fs::permissions(path, fs::perms::all);  // the other user of the identity test writes here
  }
  ~TempDir() { fs::remove_all(path); }
};

// A script that writes what it was started with into `record` and exits.
fs::path recorder(const fs::path& dir, const fs::path& record) {
  fs::path script = dir / "record.sh";
  // The record goes to a ".tmp" file that is renamed only at the end. waitFor stops as soon as the
  // name exists, so it never reads a half-written record.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "{ for a in \"$@\"; do echo \"arg=$a\"; done; echo \"uid=$(id -u)\"; "
                           "echo \"pwd=$(pwd)\"; echo \"ppid=$PPID\"; env; } > '"
                        << record.string() << ".tmp' && mv '" << record.string() << ".tmp' '"
                        << record.string() << "'\n";
  // Read and execute for group and others lets the script still run after spawnDetached drops to
  // another user.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                              fs::perms::others_read | fs::perms::group_read);
  return script;
}

std::string waitFor(const fs::path& file) {
  // Polls at most 500 times at 10 ms, about five seconds. If the file never appears, the read
  // yields an empty string and the caller's expectations fail on it.
  for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UserEnvironment, IsTheUsersOwnWithTheSessionsDisplay) {
  UserAccount ann{.uid = 1000, .name = "ann", .home = "/home/ann", .shell = "/bin/bash"};
  struct Case {
    GraphicalSession session;
    std::vector<std::string> present, absent;
  };
  // Each case pairs a session with entries that must be present and prefixes that must be absent.
  // A Wayland session gets WAYLAND_DISPLAY, and it also gets DISPLAY when a display is set, as in
  // the third case.
  const Case cases[] = {
      {{"3", "x11", ":0"}, {"DISPLAY=:0", "XDG_SESSION_TYPE=x11"}, {"WAYLAND_DISPLAY=wayland-0"}},
      {{"c2", "wayland", ""}, {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_ID=c2"}, {"DISPLAY="}},
      {{"5", "wayland", ":1"}, {"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:1"}, {}},
  };
  for (const auto& c : cases) {
    auto env = userEnvironment(ann, c.session);
    for (std::string common : {"HOME=/home/ann", "USER=ann", "LOGNAME=ann", "SHELL=/bin/bash",
                               "XDG_RUNTIME_DIR=/run/user/1000",
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"})
      EXPECT_NE(std::find(env.begin(), env.end(), common), env.end()) << common;
    for (const auto& p : c.present)
      EXPECT_NE(std::find(env.begin(), env.end(), p), env.end()) << c.session.id << " " << p;
    for (const auto& a : c.absent)
      for (const auto& e : env) EXPECT_FALSE(e.starts_with(a)) << c.session.id << " " << e;
  }
}

TEST(LaunchIn, FailsClearlyWithoutAGraphicalSession) {
  // This machine runs no logind session at all: neither a user's nor the console's.
  auto forUser = launchIn(65534, "/bin/true");
  ASSERT_FALSE(forUser);
  EXPECT_EQ(forUser.error().text(), "у пользователя 65534 нет графического сеанса");
  auto atConsole = launchIn(0, "/bin/true");
  ASSERT_FALSE(atConsole);
  EXPECT_EQ(atConsole.error().text(), "за консолью никто не вошёл в систему");
}

TEST(StartDetached, RunsTheProgramWithExactlyItsArgumentsAsNobodysChild) {
  TempDir dir;
  fs::path record = dir.path / "record";
  // The empty third argument checks that an empty string still arrives as an argument of its own.
  ASSERT_TRUE(startDetached(recorder(dir.path, record), {"/VERYSILENT", "two words", ""}));
  std::string got = waitFor(record);
  // uid=0 means the program kept the test's rights, so this expectation holds only when the test
  // runs as root.
  EXPECT_TRUE(got.starts_with("arg=/VERYSILENT\narg=two words\narg=\nuid=0\n")) << got;
  // The recorded parent pid must not be the test's, because the program is reparented rather than
  // left as a child of this process.
  EXPECT_EQ(got.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << got;

  auto missing = startDetached(dir.path / "no-such-installer", {});
  ASSERT_FALSE(missing);
  // A missing program is reported with its errno rather than as a started process.
  EXPECT_EQ(missing.error().code(), ENOENT);
}

TEST(SpawnDetached, TakesTheGivenUserEnvironmentAndFolder) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to change the user";
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  fs::path record = dir.path / "record";
  ::setenv("SERVICE_ONLY", "1", 1);
  // Runs the script as nobody, with nobody's primary group as the only supplementary group and the
  // temp folder as the working directory.
  ASSERT_TRUE(spawnDetached({.argv = {recorder(dir.path, record).string()},
                             .env = std::vector<std::string>{"HOME=/nonexistent", "MARK=user"},
                             .cwd = dir.path.string(),
                             .as = Identity{nobody->pw_uid, nobody->pw_gid, {nobody->pw_gid}}}));
  std::string got = waitFor(record);
  ::unsetenv("SERVICE_ONLY");
  EXPECT_NE(got.find("uid=" + std::to_string(nobody->pw_uid) + "\n"), std::string::npos) << got;
  EXPECT_NE(got.find("pwd=" + dir.path.string() + "\n"), std::string::npos) << got;
  EXPECT_NE(got.find("MARK=user\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("SERVICE_ONLY"), std::string::npos) << got;
}

TEST(SessionOfProcess, IsTheOwningUserOrZero) {
  // The own process maps to the own uid. Pid 0 and a pid no process has both give 0.
  EXPECT_EQ(sessionOfProcess(uint32_t(::getpid())), ::getuid());
  EXPECT_EQ(sessionOfProcess(0), 0u);
  EXPECT_EQ(sessionOfProcess(0x7ffffff0), 0u);
}

}  // namespace
}  // namespace platform
