/*
 * Wraps posix_spawnp. It builds null-terminated argument and environment arrays from string
 * copies, with extraEnv placed ahead of the inherited variables, and can send standard output and
 * error to one file.
 */
#include "tests/support/child_process_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tests {

pid_t spawn(const std::vector<std::string>& argv, const std::string& output,
            const std::vector<std::string>& extraEnv) {
  // These copies must outlive posix_spawnp, because argp and envp point into their buffers through
  // data().
  std::vector<std::string> args(argv), vars(extraEnv);
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  for (auto& v : vars) envp.push_back(v.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Duplicates descriptor 1 onto 2 after the open, so standard error goes to the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number rather than -1, so any nonzero result becomes -1.
  return spawned == 0 ? pid : -1;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Waiting reaps the child, so no zombie is left behind.
  waitpid(pid, nullptr, 0);
}

}  // namespace tests
