/*
 * Points the tunnel's interface at the given DNS servers and later takes that back. set() checks
 * for the systemd-resolved socket each time and keeps the answer in viaResolved_ for restore(). It
 * then either drives resolvectl for the interface, or backs up /etc/resolv.conf and overwrites it.
 * Both methods hold mu_, so a set() and a restore() never interleave.
 */
#include "platform/net/dns_linux.h"

#include <net/if.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kResolvConf = "/etc/resolv.conf";
constexpr const char* kDataDir = "/var/lib/veltrano";
// The machine's own resolv.conf while ours is in place; it survives a crash of the service.
constexpr const char* kBackup = "/var/lib/veltrano/resolv.conf.orig";
constexpr const char* kResolvedSocket = "/run/systemd/resolve/io.systemd.Resolve";

// Runs a program found through PATH and waits for it; failing to start, a signal or a non-zero
// exit is an error. The message reads args[1], so callers pass at least two arguments.
base::Status run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int e = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); e != 0)
    return base::fail(base::wrap(args[0], base::systemError(e)));
  int status = 0;
  // The wait is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return base::fail(base::lastSystemError());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return base::fail(args[0] + " " + args[1] + " завершился с ошибкой");
  return {};
}

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

base::Result<std::string> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail(base::lastSystemError());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Written in place: the file may be a bind mount or a link that must stay what it is.
base::Status writeFile(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !(out << text) || !out.flush()) return base::fail(base::lastSystemError());
  return {};
}

base::Status backUp() {
  if (exists(kBackup)) return {};  // left by a run that ended without restoring: the original
  auto text = readFile(kResolvConf);
  // A missing resolv.conf is backed up as empty text.
  if (!text) text = std::string();
  if (mkdir(kDataDir, 0700) != 0 && errno != EEXIST) return base::fail(base::lastSystemError());
  // Written under a temporary name and then renamed, so a crash never leaves a partial backup that
  // the check above would take for the original.
  std::string tmp = std::string(kBackup) + ".tmp";
  if (auto st = writeFile(tmp.c_str(), *text); !st) return st;
  if (rename(tmp.c_str(), kBackup) != 0) return base::fail(base::lastSystemError());
  return {};
}

std::string ifName(Luid luid) {
  char name[IF_NAMESIZE] = {};
  // The Luid is used as an interface index; an unknown one gives an empty name.
  return if_indextoname(static_cast<unsigned>(luid), name) ? name : "";
}

}  // namespace

base::Status Dns::set(Luid luid, const std::vector<Addr>& servers) {
  std::lock_guard lock(mu_);
  viaResolved_ = exists(kResolvedSocket);
  if (viaResolved_) {
    std::string name = ifName(luid);
    if (name.empty()) return base::fail(base::lastSystemError());
    std::vector<std::string> args = {"resolvectl", "dns", name};
    for (const Addr& a : servers) args.push_back(a.text());
    if (auto st = run(args); !st) return st;
    // every query goes to the tunnel's servers, as on Windows, where they are the only ones
    // reachable
    if (auto st = run({"resolvectl", "domain", name, "~."}); !st) return st;
    return run({"resolvectl", "default-route", name, "yes"});
  }
  if (auto st = backUp(); !st) return st;
  std::string text = "# written by veltrano while the tunnel is up\n";
  for (const Addr& a : servers) text += "nameserver " + a.text() + "\n";
  return writeFile(kResolvConf, text);
}

void Dns::restore(Luid luid) {
  std::lock_guard lock(mu_);
  if (viaResolved_) {
    // The result of the revert is ignored.
    if (std::string name = ifName(luid); !name.empty()) (void)run({"resolvectl", "revert", name});
    return;
  }
  auto text = readFile(kBackup);
  if (!text) return;
  // The backup is removed only after the write succeeds, so a failed restore can be tried again;
  // with no backup, nothing is written.
  if (writeFile(kResolvConf, *text)) unlink(kBackup);
}

}  // namespace platform
