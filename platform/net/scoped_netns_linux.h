// For tests: moves the calling thread (and the programs and threads it starts) into a fresh
// network namespace, and back when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::testing {

class ScopedNetns {
 public:
  ScopedNetns() : orig_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    ok_ = orig_ >= 0 && unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up");
  }
  ~ScopedNetns() {
    if (orig_ >= 0) {
      (void)setns(orig_, CLONE_NEWNET);
      ::close(orig_);
    }
  }
  ScopedNetns(const ScopedNetns&) = delete;
  ScopedNetns& operator=(const ScopedNetns&) = delete;

  bool ok() const { return ok_; }
  // Runs a shell command of the test in the namespace; true when it exits 0.
  static bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  // The standard output of a shell command run in the namespace.
  static std::string output(const std::string& cmd) {
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
      pclose(p);
    }
    return text;
  }

 private:
  int orig_;
  bool ok_ = false;
};

}  // namespace platform::testing
