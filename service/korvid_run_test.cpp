// The real program: its command line, and `korvid run` and the systemd service answering on the
// real channel in the test's private /run and /var/lib.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ipc.h"
#include "ipc/test_server.h"
#include "tests/support/private_root.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// Reads until end of file or a read error, then closes fd; end of file comes only once every write
// end of the pipe is closed.
std::string readAll(int fd) {
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

// The program started with `args`; as a systemd service when `asService`.
class Korvid {
 public:
  // Forks and execs KORVID_BINARY with stdout and stderr on pipes. The O_CLOEXEC pipe ends close
  // at exec, so the child keeps only its dup2 copies on fds 1 and 2.
  explicit Korvid(std::vector<std::string> args, bool asService = false) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::unsetenv("INVOCATION_ID");
      // INVOCATION_ID is cleared first so that the child never inherits one from the test's
      // environment; the service case then sets the two variables systemd gives a service.
      if (asService) {
        ::setenv("INVOCATION_ID", "0123456789abcdef", 1);
        ::setenv("SYSTEMD_EXEC_PID", std::to_string(::getpid()).c_str(), 1);
      }
      // argv[0] is the binary path; the strings in `args` stay alive in the child until execv
      // replaces it.
      std::vector<char*> argv{const_cast<char*>(KORVID_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(KORVID_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // Kills and reaps a child that wait() did not collect; wait() sets pid_ to -1, so this step is
  // then skipped.
  ~Korvid() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // Waits for the end; the exit code, -1 when killed by a signal.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // std::exchange leaves out_ and err_ at -1, so the destructor does not close them again.
    stdout_ = readAll(std::exchange(out_, -1));
    stderr_ = readAll(std::exchange(err_, -1));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string stdout_, stderr_;
};

// Words match exactly and case-sensitively, so "Install" and "RUN" get the usage, like an empty or
// unknown word.
TEST(KorvidCommandLine, AnythingButTheThreeWordsPrintsTheUsage) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {""}, {"Install"}, {"RUN"}, {"status"}}) {
    Korvid korvid(args);
    EXPECT_EQ(korvid.wait(), 1);
    EXPECT_EQ(korvid.err(), "команды: install | uninstall | run\n");
    EXPECT_EQ(korvid.out(), "");
  }
}

TEST(KorvidCommandLine, InstallWithoutSystemdFailsWithOneLine) {
  // The test needs the private /run and /var/lib root; without it, the test is skipped.
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  Korvid korvid({"install"});
  EXPECT_EQ(korvid.wait(), 1);
  EXPECT_TRUE(korvid.err().starts_with("systemd не запущен")) << korvid.err();
  // Exactly one newline means the failure is a single line.
  EXPECT_EQ(std::count(korvid.err().begin(), korvid.err().end(), '\n'), 1);
}

TEST(KorvidRun, AnswersStatusOnTheChannelAndASecondOneCannotListen) {
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  Korvid korvid({"run"});
  auto status = ipc::statusWhenServing();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->error, "");
  EXPECT_EQ(ipc::call({.command = "what"}, 1s)->error, "неизвестная команда");

  // A second instance started while the first is serving must exit 1 with a newline-terminated
  // message on stderr.
  Korvid second({"run"});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_FALSE(second.err().empty());
  EXPECT_EQ(second.err().back(), '\n');
}

TEST(KorvidService, RunsUnderSystemdUntilSigterm) {
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  // The program still serves with this argument when the systemd variables are set.
  Korvid korvid({"ignored"}, /*asService=*/true);
  auto status = ipc::statusWhenServing();
  ASSERT_TRUE(status) << status.error().text();
  korvid.signal(SIGTERM);
  EXPECT_EQ(korvid.wait(), 0);
  // its events go to the journal (stderr) and to the log in its data folder
  const std::string last = "служба остановлена, туннель закрыт\n";
  EXPECT_TRUE(korvid.err().ends_with(last)) << korvid.err();
  std::ifstream in("/var/lib/veltrano/korvid.log");
  std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(log.ends_with(last)) << log;
}

}  // namespace
}  // namespace service
