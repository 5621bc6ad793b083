/*
 * Gives the process a private mount namespace with its own tmpfs on /run.
 */
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "bench/ipc_roundtrip/private_run.h"

namespace bench {

base::Status enterPrivateRun() {
  if (geteuid() != 0) return base::fail("нужны права root (своё пространство монтирования)");
  // Making / recursively private first keeps the /run mount from propagating back to the host.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return base::fail(base::lastSystemError());
  }
  return {};
}

}  // namespace bench
