/*
 * Finds the user and graphical session to start a program in through sd-login, reads that user's
 * account and groups, and spawns the program detached as that user. On Linux a session number is a
 * user id. sessionOfProcess returns the owner of a process, and launchIn takes that number back,
 * with 0 meaning whoever holds the active session at seat0.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>

#include "platform/session/session.h"
#include "platform/session/spawn_linux.h"
#include "platform/session/user_env_linux.h"

namespace platform {
namespace {

// Text sd-login hands over with malloc.
struct Text {
  char* p = nullptr;
  ~Text() { std::free(p); }
  // A null text reads as empty, so a failed sd-login query gives an empty type, which graphical()
  // rejects.
  std::string str() const { return p ? p : ""; }
};

bool graphical(const std::string& type) {
  return type == "x11" || type == "wayland" || type == "mir";
}

GraphicalSession describe(const char* id) {
  Text type, display;
  sd_session_get_type(id, &type.p);
  sd_session_get_display(id, &display.p);
  return {.id = id, .type = type.str(), .display = display.str()};
}

// The graphical session of `uid`, an active one first.
base::Result<GraphicalSession> sessionOfUser(uid_t uid) {
  char** ids = nullptr;
  // A negative count on error skips the loop and leads to the failure below.
  int n = sd_uid_get_sessions(uid, 0, &ids);
  std::optional<GraphicalSession> found;
  for (int i = 0; i < n; ++i) {
    GraphicalSession s = describe(ids[i]);
    // An active session replaces an earlier pick, otherwise the first graphical session stays: for
    // inactive A, active B and inactive C the result is B.
    if (graphical(s.type) && (!found || sd_session_is_active(ids[i]) > 0)) found = s;
    std::free(ids[i]);
  }
  std::free(ids);
  if (!found)
    return base::fail("у пользователя " + std::to_string(uid) + " нет графического сеанса");
  return *found;
}

// The user at the physical console and their session.
base::Result<std::pair<uid_t, GraphicalSession>> consoleSession() {
  Text id;
  uid_t uid = 0;
  // Fails when the call fails or seat0 has no active session.
  if (sd_seat_get_active("seat0", &id.p, &uid) < 0 || !id.p)
    return base::fail("за консолью никто не вошёл в систему");
  GraphicalSession s = describe(id.p);
  if (!graphical(s.type)) return base::fail("сеанс за консолью не графический");
  return std::pair{uid, s};
}

base::Result<std::pair<UserAccount, Identity>> account(uid_t uid) {
  passwd pw{}, *found = nullptr;
  std::string buf(16384, '\0');
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
    return base::fail("нет пользователя " + std::to_string(uid));
  UserAccount user{.uid = uid, .name = pw.pw_name, .home = pw.pw_dir, .shell = pw.pw_shell};
  Identity id{.uid = uid, .gid = pw.pw_gid};
  int count = 64;
  for (;;) {
    id.groups.resize(size_t(count));
    int asked = count;
    // getgrouplist returns -1 when the array is short and sets count to the number needed: for 70
    // groups, 64 fails and the retry with 70 succeeds. A count that did not grow would loop
    // forever, so that case fails instead.
    if (getgrouplist(pw.pw_name, pw.pw_gid, id.groups.data(), &count) >= 0) break;
    if (count <= asked) return base::fail("группы пользователя " + user.name + " не прочитались");
  }
  // Trims the array to the number of groups actually returned.
  id.groups.resize(size_t(count));
  return std::pair{user, id};
}

}  // namespace

uint32_t sessionOfProcess(uint32_t pid) {
  struct stat st {};
  // The owner of the process's /proc entry gives the user; a process owned by root gives 0, the
  // same as a missing one.
  if (pid == 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return 0;
  return st.st_uid;
}

base::Status startDetached(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
  Detached what{.argv = {program.string()}};
  what.argv.insert(what.argv.end(), args.begin(), args.end());
  return spawnDetached(what);
}

base::Status launchIn(uint32_t session, const std::filesystem::path& program) {
  uid_t uid = session;
  GraphicalSession graphical;
  // 0 picks the console's user and session; any other number is taken as a user id.
  if (session == 0) {
    auto console = consoleSession();
    if (!console) return base::fail(console.error());
    std::tie(uid, graphical) = *console;
  } else {
    auto found = sessionOfUser(uid);
    if (!found) return base::fail(found.error());
    graphical = *found;
  }
  auto user = account(uid);
  if (!user) return base::fail(user.error());
  // The program runs as the user's uid, gid and full group list, in the user's session
  // environment.
  return spawnDetached({.argv = {program.string()},
                        .env = userEnvironment(user->first, graphical),
                        .cwd = program.parent_path().string(),
                        .as = user->second});
}

}  // namespace platform
