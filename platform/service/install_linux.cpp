/*
 * Installs and removes the service under systemd. installService writes the unit file and a polkit
 * start rule through replaceFile, then runs systemctl to reload, enable, stop, wait until stopped
 * and start. uninstallService stops and disables the unit when systemd is running, then removes
 * the data folder and both files and reloads. systemctl is spawned without a shell, with its
 * output and error collected through one pipe, trimmed, and reported as its own message on
 * failure.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/service/data_dir.h"
#include "platform/service/install.h"
#include "platform/service/systemd_units.h"

// Passed to posix_spawnp so that systemctl gets this process's environment.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

const fs::path kUnitDir = "/etc/systemd/system";
const fs::path kPolkitDir = "/etc/polkit-1/rules.d";

std::string unitName(std::string_view name) {
  return std::string(name) + ".service";
}
fs::path unitPath(std::string_view name) {
  return kUnitDir / unitName(name);
}
fs::path polkitPath(std::string_view name) {
  // For the name veltrano this gives /etc/polkit-1/rules.d/50-veltrano.rules.
  return kPolkitDir / ("50-" + std::string(name) + ".rules");
}

// The running systemd leaves this folder; without it there is no manager to install into.
bool systemdRunning() {
  std::error_code ec;
  return fs::is_directory("/run/systemd/system", ec);
}

struct Output {
  // Stays -1 when systemctl ended without a normal exit, such as by a signal.
  int status = -1;
  std::string text;  // standard output and error together
};

// Runs systemctl with the given arguments (no shell) and collects what it prints.
base::Result<Output> systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), "systemctl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps the pipe's own ends out of systemctl; the copies dup2 makes on descriptors
  // 1 and 2 do not carry the flag, so only those stay open in it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail(base::lastSystemError());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return base::fail(base::systemError(rc));
  }
  Output out;
  std::array<char, 512> buf;
  // Reads until end of file, retries a read interrupted by a signal and stops on any other error.
  for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.text.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // Trimming the trailing newline lets waitStopped compare the printed state with plain words such
  // as inactive.
  while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == ' ')) {
    out.text.pop_back();
  }
  return out;
}

// systemctl's failure as an error: its own message when it printed one.
base::Status checked(const base::Result<Output>& out, std::string_view what) {
  if (!out) return base::fail(base::wrap(what, out.error()));
  if (out->status == 0) return {};
  // An exit status of 5 with nothing printed becomes the text код 5.
  std::string text = out->text.empty() ? "код " + std::to_string(out->status) : out->text;
  return base::fail(base::wrap(what, base::Error(text)));
}

base::Status writeSystemFile(const fs::path& path, const std::string& content) {
  std::error_code ec;
  // The error is ignored: a folder that cannot be made makes replaceFile fail, and that failure is
  // reported.
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp";
  // replaceFile leaves the new file with mode 0600, hence the chmod after it.
  if (auto st = replaceFile(path, tmp, content); !st)
    return base::fail(base::wrap(path.string(), st.error()));
  // systemd and polkitd (its own user) both read these.
  ::chmod(path.c_str(), 0644);
  return {};
}

void waitStopped(std::string_view name) {
  // At most kStopPolls polls kStopPollInterval apart, which is 40 × 250 ms or ten seconds. A
  // failing systemctl or a state of inactive or failed ends the wait early, and running out of
  // polls simply returns.
  for (int i = 0; i < kStopPolls; ++i) {
    auto out = systemctl({"show", "--property=ActiveState", "--value", unitName(name)});
    if (!out || out->status != 0) return;
    if (out->text == "inactive" || out->text == "failed") return;
    std::this_thread::sleep_for(kStopPollInterval);
  }
}

}  // namespace

base::Result<fs::path> programPath() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail(base::systemError(ec.value()));
  return path;
}

base::Status installService(const ServiceConfig& config) {
  if (!systemdRunning()) {
    return base::fail("systemd не запущен: службу " + config.name +
                      " можно установить только в системе, загруженной с systemd");
  }
  if (auto st = writeSystemFile(unitPath(config.name), systemdUnit(config)); !st) return st;
  if (auto st = writeSystemFile(polkitPath(config.name), polkitStartRule(unitName(config.name)));
      !st) {
    return st;
  }
  const std::string unit = unitName(config.name);
  if (auto st = checked(systemctl({"daemon-reload"}), "systemctl daemon-reload"); !st) return st;
  if (auto st = checked(systemctl({"enable", "--quiet", unit}), "systemctl enable"); !st) return st;
  (void)systemctl({"stop", unit});
  waitStopped(config.name);
  return checked(systemctl({"start", unit}), "systemctl start");
}

base::Status uninstallService(std::string_view name, const fs::path& dataDir) {
  std::error_code ec;
  // The unit file decides, not systemd, so this works even where systemd is not running.
  if (!fs::exists(unitPath(name), ec)) return {};
  const std::string unit = unitName(name);
  const bool managed = systemdRunning();
  if (managed) {
    (void)systemctl({"stop", unit});
    waitStopped(name);
    (void)systemctl({"disable", "--quiet", unit});
  }
  (void)removeServiceDataDir(dataDir);
  fs::remove(polkitPath(name), ec);
  // fs::remove returns false without an error for a missing file, so only a real error fails here.
  if (!fs::remove(unitPath(name), ec) && ec) return base::fail(base::systemError(ec.value()));
  if (managed) return checked(systemctl({"daemon-reload"}), "systemctl daemon-reload");
  return {};
}

}  // namespace platform
