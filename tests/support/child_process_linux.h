// Programs a test (or a benchmark) starts and ends by their own PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tests {

// Starts argv[0] (looked up on PATH) with `extraEnv` ("NAME=value") added to this process's
// environment. Its standard output and error go to the file `output`, made afresh ("/dev/null"
// drops them); an empty `output` leaves them as this process's. The PID, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& output = "/dev/null",
            const std::vector<std::string>& extraEnv = {});
// Ends a program that spawn started (SIGTERM) and waits for it; nothing for a PID <= 0.
void end(pid_t pid);

// A spawned program that ends with the object.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::string& output = "/dev/null",
                 const std::vector<std::string>& extraEnv = {})
      : pid_(spawn(argv, output, extraEnv)) {}
  ~Child() { end(pid_); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

}  // namespace tests
