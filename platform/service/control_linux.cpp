// systemd through its own command-line client, run without a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/service/control.h"

extern char** environ;

namespace platform {
namespace {

// An absolute path, so posix_spawn runs it without any PATH search.
constexpr const char* kSystemctl = "/bin/systemctl";

// exitCode stays -1 when the child did not exit normally, for example when it was killed by a
// signal.
struct Ran {
  int exitCode;
  std::string out;
};

// Runs systemctl with `args` and collects its standard output.
base::Result<Ran> systemctl(std::vector<std::string> args) {
  int out[2];
  // O_CLOEXEC on both ends means the child keeps only the dup2 copy on its stdout and does not
  // hold the read end.
  if (pipe2(out, O_CLOEXEC) != 0) return base::fail(base::lastSystemError());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Standard error is discarded; only the exit code and standard output are used.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  args.insert(args.begin(), kSystemctl);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawn(&pid, kSystemctl, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed now, or the read loop below would never see end of file.
  close(out[1]);
  if (err != 0) {
    close(out[0]);
    return base::fail(base::systemError(err));
  }
  Ran ran{-1, {}};
  std::array<char, 512> buf;
  // Reads until end of file and retries on EINTR; any other error stops reading, but the child is
  // still reaped below.
  for (ssize_t n; (n = read(out[0], buf.data(), buf.size())) != 0;) {
    if (n > 0)
      ran.out.append(buf.data(), static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  int status = 0;
  // Retried on EINTR so the child is always reaped before returning.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::fail(base::lastSystemError());
  }
  if (WIFEXITED(status)) ran.exitCode = WEXITSTATUS(status);
  while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == ' ')) ran.out.pop_back();
  return ran;
}

// One property of the unit as systemd reports it.
base::Result<std::string> unitProperty(const std::string& unit, const char* property) {
  // --value prints only the value, without the "Name=" prefix.
  auto ran = systemctl({"show", "-p", property, "--value", unit});
  if (!ran) return base::fail(ran.error());
  if (ran->exitCode != 0) return base::fail("systemctl show: код " + std::to_string(ran->exitCode));
  return ran->out;
}

class SystemdUnit final : public ServiceHandle {
 public:
  explicit SystemdUnit(std::string unit) : unit_(std::move(unit)) {}

  base::Status start() override {
    // --no-block returns once the start job is queued, without waiting for the unit to come up;
    // running() shows the outcome.
    auto ran = systemctl({"start", "--no-block", unit_});
    if (!ran) return base::fail(ran.error());
    if (ran->exitCode != 0)
      return base::fail("systemctl start: код " + std::to_string(ran->exitCode));
    return {};
  }

  base::Result<bool> running() override {
    auto state = unitProperty(unit_, "ActiveState");
    if (!state) return base::fail(state.error());
    // Only "active" counts; "activating" or "failed" gives false.
    return *state == "active";
  }

 private:
  std::string unit_;
};

class Systemd final : public ServiceManager {
 public:
  base::Result<std::unique_ptr<ServiceHandle>> openService(std::string_view name) override {
    std::string unit = std::string(name) + ".service";
    auto load = unitProperty(unit, "LoadState");
    if (!load) return base::fail(load.error());
    // An unknown unit is recognised by this LoadState value and mapped to kErrServiceDoesNotExist,
    // as the interface requires.
    if (*load == "not-found") {
      return base::fail("служба " + std::string(name) + " не найдена",
                        base::kErrServiceDoesNotExist);
    }
    return std::make_unique<SystemdUnit>(std::move(unit));
  }
};

}  // namespace

base::Result<std::unique_ptr<ServiceManager>> connectServiceManager() {
  // systemd's own test whether it runs as the system manager.
  struct stat st {};
  if (stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::fail("systemd не запущен");
  }
  return std::make_unique<Systemd>();
}

}  // namespace platform
