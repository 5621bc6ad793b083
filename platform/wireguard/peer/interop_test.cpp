// wgpeer against Debian's wireguard-go in two network namespaces joined by a veth pair.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_root.h"

namespace {

using namespace std::chrono_literals;

// The process ID keeps namespace, interface and directory names apart between test runs at the
// same time.
std::string tag() {
  return std::to_string(::getpid());
}

// Output is discarded; the result is the exit status, or -1 when the shell did not exit normally.
int run(const std::string& cmd) {
  int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// Trailing newlines and spaces are stripped so keys can be pasted into later commands; if popen
// fails, the result is empty.
std::string output(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    std::array<char, 256> buf;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), f)) out.append(buf.data(), n);
    ::pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool haveTools() {
  return run("command -v wireguard-go") == 0 && run("command -v wg") == 0 &&
         run("command -v iperf3") == 0;
}

// A child process started inside a namespace, ended by its PID.
class Child {
 public:
  // In the child, stdout goes to /dev/null and stderr is kept; putenv holds pointers into the
  // child's copy of `env`, which lives until exec, and a failed exec exits with 127.
  Child(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (auto& e : env) ::putenv(e.data());
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() { stop(); }
  // Sends SIGTERM and reaps the child; a second call does nothing because pid_ is cleared.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Interop : ::testing::Test {
  void SetUp() override {
    if (!testsupport::privateRoot()) GTEST_SKIP() << testsupport::kNeedsRoot;
    if (!haveTools()) GTEST_SKIP() << "SKIPPED: needs wireguard-go, wireguard-tools and iperf3";
    ASSERT_EQ(run("ip netns add " + nsA), 0);
    ASSERT_EQ(run("ip netns add " + nsB), 0);
    ASSERT_EQ(run("ip link add va" + tag() + " netns " + nsA + " type veth peer name vb" + tag() +
                  " netns " + nsB),
              0);
    ASSERT_EQ(run(inA("ip addr add 192.168.77.1/24 dev va" + tag())), 0);
    ASSERT_EQ(run(inB("ip addr add 192.168.77.2/24 dev vb" + tag())), 0);
    // Fresh namespaces start with loopback down.
    for (auto& ns : {nsA, nsB}) {
      ASSERT_EQ(run("ip -n " + ns + " link set lo up"), 0);
    }
    ASSERT_EQ(run(inA("ip link set va" + tag() + " up")), 0);
    ASSERT_EQ(run(inB("ip link set vb" + tag() + " up")), 0);
    dir = "/run/wg-interop-" + tag();
    ::mkdir(dir.c_str(), 0700);
    // wg set reads private keys from a path, so B's key goes to a file in the private directory.
    keyA = output("wg genkey");
    keyB = output("wg genkey");
    pubA = output("echo " + keyA + " | wg pubkey");
    pubB = output("echo " + keyB + " | wg pubkey");
    std::ofstream(dir + "/b.key") << keyB << "\n";
  }
  void TearDown() override {
    // Both children are stopped before their namespaces are deleted.
    ours.reset();
    theirs.reset();
    run("ip netns del " + nsA);
    run("ip netns del " + nsB);
    run("rm -rf " + dir);
  }

  std::string inA(const std::string& cmd) { return "ip netns exec " + nsA + " " + cmd; }
  std::string inB(const std::string& cmd) { return "ip netns exec " + nsB + " " + cmd; }

  void startOurs(std::vector<std::string> env = {}) {
    std::ofstream(dir + "/a.conf")
        << "[Interface]\nPrivateKey = " << keyA
        << "\nListenPort = 51820\nAddress = 10.77.0.1/24\nMTU = 1420\n"
        << "[Peer]\nPublicKey = " << pubB
        << "\nEndpoint = 192.168.77.2:51821\nAllowedIPs = 10.77.0.2/32\n";
    ours = std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", nsA, WGPEER_PATH, dir + "/a.conf", ifA},
        env);
    waitFor(inA("ip link show " + ifA));
  }

  void startTheirs() {
    // wireguard-go is started without keys and is configured with wg set only after its interface
    // answers wg show.
    theirs = std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", nsB, "wireguard-go", "-f", ifB});
    ASSERT_TRUE(waitFor(inB("wg show " + ifB)));
    ASSERT_EQ(run(inB("wg set " + ifB + " private-key " + dir + "/b.key listen-port 51821 peer " +
                      pubA + " allowed-ips 10.77.0.1/32 endpoint 192.168.77.1:51820")),
              0);
    ASSERT_EQ(run(inB("ip addr add 10.77.0.2/24 dev " + ifB)), 0);
    ASSERT_EQ(run(inB("ip link set " + ifB + " up")), 0);
  }

  // Up to 100 tries at 50 ms apart, about five seconds.
  bool waitFor(const std::string& cmd) {
    for (int i = 0; i < 100; ++i) {
      if (run(cmd) == 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The output is the peer key, a tab and a timestamp; 0 means there is no handshake yet or no
  // output.
  long theirHandshake() {
    auto line = output(inB("wg show " + ifB + " latest-handshakes"));
    auto tab = line.find('\t');
    return tab == std::string::npos ? 0 : std::stol(line.substr(tab + 1));
  }

  std::string nsA = "wga" + tag(), nsB = "wgb" + tag();
  std::string ifA = "wta" + tag(), ifB = "wtb" + tag();
  std::string dir, keyA, keyB, pubA, pubB;
  std::unique_ptr<Child> ours, theirs;
};

// A ping from A proves our side can initiate; after both sides restart, a ping from B proves our
// side answers an initiation.
TEST_F(Interop, HandshakesEitherWayAndCarriesTrafficIntact) {
  startTheirs();
  startOurs();
  // We initiate.
  EXPECT_EQ(run(inA("ping -c 3 -i 0.2 -W 2 10.77.0.2")), 0);
  EXPECT_GT(theirHandshake(), 0);

  // They initiate, to a fresh wgpeer.
  ours.reset();
  theirs.reset();
  startTheirs();
  startOurs();
  EXPECT_EQ(run(inB("ping -c 3 -i 0.2 -W 2 10.77.0.1")), 0);

  // 100 MB each way through the tunnel.
  Child server({"ip", "netns", "exec", nsB, "iperf3", "-s", "-B", "10.77.0.2"});
  // iperf3 listens on TCP 5201 by default, so the client starts only after that port is listening.
  ASSERT_TRUE(waitFor(inB("ss -ltn | grep -q 10.77.0.2:5201")));
  EXPECT_EQ(run(inA("iperf3 -c 10.77.0.2 -n 100M")), 0) << "ours sends";
  // -R makes the server send, so our side receives the 100 MB.
  EXPECT_EQ(run(inA("iperf3 -c 10.77.0.2 -n 100M -R")), 0) << "ours receives";
}

TEST_F(Interop, OurSideRekeysWhenItsKeysAge) {
  startTheirs();
  // A 1.5 s rekey age means a new handshake is due during the traffic that follows.
  startOurs({"WGPEER_REKEY_AFTER_MS=1500"});
  ASSERT_EQ(run(inA("ping -c 1 -W 2 10.77.0.2")), 0);
  long first = theirHandshake();
  ASSERT_GT(first, 0);
  // Initiations are at most one per rekey timeout (5 s), so the rekey comes after that; the
  // traffic runs past it.
  EXPECT_EQ(run(inA("ping -c 32 -i 0.2 -W 2 10.77.0.2")), 0);
  // A later timestamp on B shows that a second handshake completed.
  EXPECT_GT(theirHandshake(), first);
  EXPECT_EQ(run(inA("ping -c 2 -i 0.2 -W 2 10.77.0.2")), 0) << "traffic flows on the new keys";
}

}  // namespace
