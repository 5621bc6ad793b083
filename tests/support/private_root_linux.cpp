/*
 * Sets up a private mount namespace, and only when running as root without
 * VELTRANO_TEST_NO_PRIVATE_ROOT set. It unshares the mount namespace and makes every mount
 * private, then mounts tmpfs on /run and /var/lib and bind-mounts a generated resolv.conf over
 * /etc/resolv.conf. g_private records whether all of this worked, and privateRoot reports it.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/private_root.h"

namespace tests {
namespace {
bool g_private = false;

bool mountTmpfs(const char* where) {
  return mount("tmpfs", where, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
}

// A resolv.conf of the test's own, so DNS changes by the product touch nothing of the machine.
bool privateResolvConf() {
  // The file lives on the new /run tmpfs, so it can only be created after /run is mounted.
  const char* file = "/run/test-resolv.conf";
  int fd = open(file, O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return false;
  const char text[] = "nameserver 127.0.0.53\n";
  bool ok = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
  close(fd);
  return ok && mount(file, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}
}  // namespace

bool privateRoot() {
  return g_private;
}

void enterPrivateRoot() {
  if (geteuid() != 0 || getenv("VELTRANO_TEST_NO_PRIVATE_ROOT")) return;
  if (unshare(CLONE_NEWNS) != 0) {
    perror("unshare(CLONE_NEWNS)");
    return;
  }
  // Without making / recursively private, the mounts below could spread back to the host's
  // namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    perror("mount --make-rprivate /");
    return;
  }
  // The && order matters: resolv.conf is written into /run, so it comes last, and the first
  // failure stops the rest.
  g_private = mountTmpfs("/run") && mountTmpfs("/var/lib") && privateResolvConf();
  if (!g_private) perror("private /run, /var/lib or /etc/resolv.conf");
}

}  // namespace tests
