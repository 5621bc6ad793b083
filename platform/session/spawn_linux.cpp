#include "platform/session/spawn_linux.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the grandchild, after fork: only async-signal-safe calls. Reports errno through `report`
// when the program cannot be started.
[[noreturn]] void becomeProgram(const Detached& what, char* const* argv, char* const* envp,
                                int report) {
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  bool ok = true;
  if (what.as) {
    ok = ::setgroups(what.as->groups.size(), what.as->groups.data()) == 0 &&
         ::setgid(what.as->gid) == 0 && ::setuid(what.as->uid) == 0;
  }
  if (ok && !what.cwd.empty()) ok = ::chdir(what.cwd.c_str()) == 0;
  if (ok) ::execve(argv[0], argv, envp);
  int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

base::Status spawnDetached(const Detached& what) {
  if (what.argv.empty()) return base::fail("нечего запускать");
  // Everything the children need is made before the fork: after it, in a process with threads,
  // only async-signal-safe calls may run.
  std::vector<char*> argv = pointers(what.argv);
  std::vector<char*> envp = what.env ? pointers(*what.env) : std::vector<char*>{};
  char* const* env = what.env ? envp.data() : environ;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return base::fail(base::lastSystemError());
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return base::fail(base::systemError(err));
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t program = ::fork();
    if (program == 0) becomeProgram(what, argv.data(), env, report[1]);
    if (program < 0) {
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
    }
    ::_exit(0);  // the program is now nobody's child but init's
  }
  ::close(report[1]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == sizeof err) return base::fail(base::systemError(err));
  return {};
}

}  // namespace platform
