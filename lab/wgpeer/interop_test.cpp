// wgpeer against Debian's wireguard-go in two network namespaces joined by a veth pair.
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/private_root.h"

namespace {

using namespace std::chrono_literals;

// Process ID suffix for namespace, link and directory names, so concurrent runs do not collide.
std::string tag() {
  return std::to_string(::getpid());
}

// Output is discarded. Returns the exit status, or -1 when the shell did not exit normally (killed
// by a signal).
int run(const std::string& cmd) {
  int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// Trailing newlines and spaces are stripped, so key and hash output compares exactly. Returns an
// empty string if the command cannot be started.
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
  // In the child: the environment entries are added, stdout goes to /dev/null while stderr stays
  // visible, and a failed exec exits with 127.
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
  // pid_ <= 0 covers a failed fork as well as a repeated stop(); the pid is reset after waiting,
  // so stop() is idempotent.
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
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
    if (!haveTools()) GTEST_SKIP() << "SKIPPED: needs wireguard-go, wireguard-tools and iperf3";
    ASSERT_EQ(run("ip netns add " + nsA), 0);
    ASSERT_EQ(run("ip netns add " + nsB), 0);
    ASSERT_EQ(run("ip link add va" + tag() + " netns " + nsA + " type veth peer name vb" + tag() +
                  " netns " + nsB),
              0);
    ASSERT_EQ(run(inA("ip addr add 192.168.77.1/24 dev va" + tag())), 0);
    ASSERT_EQ(run(inB("ip addr add 192.168.77.2/24 dev vb" + tag())), 0);
    for (auto& ns : {nsA, nsB}) {
      ASSERT_EQ(run("ip -n " + ns + " link set lo up"), 0);
    }
    ASSERT_EQ(run(inA("ip link set va" + tag() + " up")), 0);
    ASSERT_EQ(run(inB("ip link set vb" + tag() + " up")), 0);
    dir = "/run/wg-interop-" + tag();
    ::mkdir(dir.c_str(), 0700);
    keyA = output("wg genkey");
    keyB = output("wg genkey");
    pubA = output("echo " + keyA + " | wg pubkey");
    pubB = output("echo " + keyB + " | wg pubkey");
    std::ofstream(dir + "/b.key") << keyB << "\n";
  }
  // The children are stopped before their namespaces are deleted. Deleting a namespace also
  // removes the veth ends and tunnel adapters inside it.
  void TearDown() override {
    ours.reset();
    theirs.reset();
    run("ip netns del " + nsA);
    run("ip netns del " + nsB);
    run("rm -rf " + dir);
  }

  std::string inA(const std::string& cmd) { return "ip netns exec " + nsA + " " + cmd; }
  std::string inB(const std::string& cmd) { return "ip netns exec " + nsB + " " + cmd; }

  // Our side in A listens on 51820 and points at B's 51821. Readiness is judged by the adapter
  // appearing in A.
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

  // wgpeer on both sides, both with `extraA`/`extraB` in their interface sections.
  void startOurPair(const std::string& extraA, const std::string& extraB) {
    // B's peer section has no Endpoint, so B learns A's address from A's first handshake.
    std::ofstream(dir + "/a.conf")
        << "[Interface]\nPrivateKey = " << keyA << "\nListenPort = 51820\nAddress = 10.77.0.1/24\n"
        << extraA << "[Peer]\nPublicKey = " << pubB
        << "\nEndpoint = 192.168.77.2:51821\nAllowedIPs = 10.77.0.2/32\n";
    std::ofstream(dir + "/b.conf")
        << "[Interface]\nPrivateKey = " << keyB << "\nListenPort = 51821\nAddress = 10.77.0.2/24\n"
        << extraB << "[Peer]\nPublicKey = " << pubA << "\nAllowedIPs = 10.77.0.1/32\n";
    theirs = std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", nsB, WGPEER_PATH, dir + "/b.conf", ifB});
    ours = std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", nsA, WGPEER_PATH, dir + "/a.conf", ifA});
    ASSERT_TRUE(waitFor(inA("ip link show " + ifA)));
    ASSERT_TRUE(waitFor(inB("ip link show " + ifB)));
  }

  // Debian's wireguard-go, or `program` (another build of it).
  void startTheirs(const std::string& ourEndpoint = "192.168.77.1:51820",
                   const std::string& program = "wireguard-go") {
    // -f keeps the program in the foreground so the Child owns it. It is configured only after `wg
    // show` succeeds, once its control socket is up.
    theirs = std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", nsB, program, "-f", ifB});
    ASSERT_TRUE(waitFor(inB("wg show " + ifB)));
    ASSERT_EQ(run(inB("wg set " + ifB + " private-key " + dir + "/b.key listen-port 51821 peer " +
                      pubA + " allowed-ips 10.77.0.1/32 endpoint " + ourEndpoint)),
              0);
    ASSERT_EQ(run(inB("ip addr add 10.77.0.2/24 dev " + ifB)), 0);
    ASSERT_EQ(run(inB("ip link set " + ifB + " up")), 0);
  }

  // Up to 100 tries 50 ms apart, about 5 seconds plus the commands' own time.
  bool waitFor(const std::string& cmd) {
    for (int i = 0; i < 100; ++i) {
      if (run(cmd) == 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string theirEndpoint() {
    // `wg show ... endpoints` prints the peer key, a tab, then the endpoint. With one peer there
    // is one line, and no tab means no endpoint yet.
    auto line = output(inB("wg show " + ifB + " endpoints"));
    auto tab = line.find('\t');
    return tab == std::string::npos ? "" : line.substr(tab + 1);
  }

  long theirHandshake() {
    auto line = output(inB("wg show " + ifB + " latest-handshakes"));
    auto tab = line.find('\t');
    // Seconds since the epoch of the latest handshake; 0 when none has happened or the output has
    // no tab.
    return tab == std::string::npos ? 0 : std::stol(line.substr(tab + 1));
  }

  std::string nsA = "wga" + tag(), nsB = "wgb" + tag();
  std::string ifA = "wta" + tag(), ifB = "wtb" + tag();
  std::string dir, keyA, keyB, pubA, pubB;
  std::unique_ptr<Child> ours, theirs;
};

// The SHA-256 of `megabytes` MB of a fixed pattern sent over TCP from one namespace to
// `address`:5300 in the other, as the sender and as the receiver count it.
std::pair<std::string, std::string> sendOver(Interop& t, bool fromA, const std::string& address,
                                             int megabytes) {
  // The receiver prints its hash into this file once the sender closes the connection.
  std::string sink = t.dir + "/received";
  std::string receiver =
      "timeout 120 python3 -c \"import socket,hashlib\n"
      "s=socket.create_server(('" +
      address +
      "',5300));c,_=s.accept();h=hashlib.sha256()\n"
      "for b in iter(lambda:c.recv(1<<16),b''): h.update(b)\n"
      "print(h.hexdigest())\" >" +
      sink + " &";
  // The seeded generator gives the same data on every run, and `megabytes << 20` is the byte
  // count. Connecting is retried 50 times, 0.1 s apart, because the receiver may not be listening
  // yet.
  std::string sender =
      "timeout 120 python3 -c \"import socket,hashlib,random,time\n"
      "d=random.Random(7).randbytes(" +
      std::to_string(megabytes) +
      "<<20)\n"
      "for _ in range(50):\n"
      " try: c=socket.create_connection(('" +
      address +
      "',5300)); break\n"
      " except OSError: time.sleep(0.1)\n"
      "c.sendall(d);c.close();print(hashlib.sha256(d).hexdigest())\"";
  // The receiver runs in the namespace opposite the sender and ends in &, so run() returns at
  // once.
  run(fromA ? t.inB(receiver) : t.inA(receiver));
  std::string sent = output(fromA ? t.inA(sender) : t.inB(sender));
  // Polls for up to 10 s for the receiver's hash. An empty result is returned on timeout and fails
  // the 64-character checks.
  for (int i = 0; i < 100 && output("cat " + sink).empty(); ++i) std::this_thread::sleep_for(100ms);
  return {sent, output("cat " + sink)};
}

// Our side against Debian's wireguard-go and against upstream's, with and without our
// adapter's offloads (upstream's are always on where the kernel has them).
struct Pairing {
  const char* name;
  const char* program;
  bool ourOffloads;
};

struct InteropPairs : Interop, ::testing::WithParamInterface<Pairing> {
  void SetUp() override {
    Interop::SetUp();
    // The IsSkipped() check keeps the base class's skip. The program is accepted either as an
    // executable path or as a name found on PATH.
    if (!IsSkipped() && ::access(GetParam().program, X_OK) != 0 &&
        run(std::string("command -v ") + GetParam().program) != 0)
      GTEST_SKIP() << "SKIPPED: no " << GetParam().program << " (scripts/setup.sh builds it)";
  }
  void startPair() {
    startTheirs("192.168.77.1:51820", GetParam().program);
    // WGPEER_OFFLOADS=off selects our side's adapter without offloads.
    startOurs(GetParam().ourOffloads ? std::vector<std::string>{}
                                     : std::vector<std::string>{"WGPEER_OFFLOADS=off"});
  }
};

TEST_P(InteropPairs, HandshakesEitherWayAndCarriesTrafficIntact) {
  startPair();
  // We initiate.
  EXPECT_EQ(run(inA("ping -c 3 -i 0.2 -W 2 10.77.0.2")), 0);
  EXPECT_GT(theirHandshake(), 0);

  // They initiate, to a fresh wgpeer.
  ours.reset();
  theirs.reset();
  startPair();
  EXPECT_EQ(run(inB("ping -c 3 -i 0.2 -W 2 10.77.0.1")), 0);

  // 100 MB each way through the tunnel, byte for byte.
  auto [sent, received] = sendOver(*this, true, "10.77.0.2", 100);
  EXPECT_EQ(sent.size(), 64u) << "ours sends";
  EXPECT_EQ(sent, received) << "ours sends";
  std::tie(sent, received) = sendOver(*this, false, "10.77.0.1", 100);
  EXPECT_EQ(sent.size(), 64u) << "ours receives";
  EXPECT_EQ(sent, received) << "ours receives";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, InteropPairs,
    ::testing::Values(Pairing{"Debian", "wireguard-go", true},
                      Pairing{"DebianWithoutOurOffloads", "wireguard-go", false},
                      Pairing{"Upstream", WG_UPSTREAM_PATH, true},
                      Pairing{"UpstreamWithoutOurOffloads", WG_UPSTREAM_PATH, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interop, RepliesLeaveFromTheAddressThePeerWroteTo) {
  // Our address sits on lo, reached over the veth; the route alone would answer from the veth's.
  ASSERT_EQ(run(inA("ip addr add 10.99.0.1/32 dev lo")), 0);
  ASSERT_EQ(run(inB("ip route add 10.99.0.1/32 via 192.168.77.1")), 0);
  startTheirs("10.99.0.1:51820");
  startOurs();
  EXPECT_EQ(run(inB("ping -c 3 -i 0.2 -W 2 10.77.0.1")), 0);
  EXPECT_EQ(theirEndpoint(), "10.99.0.1:51820") << "they roamed to the address we answered from";
}

TEST_F(Interop, OurSideRekeysWhenItsKeysAge) {
  startTheirs();
  // A 1500 ms rekey period, far shorter than the default.
  startOurs({"WGPEER_REKEY_AFTER_MS=1500"});
  ASSERT_EQ(run(inA("ping -c 1 -W 2 10.77.0.2")), 0);
  long first = theirHandshake();
  ASSERT_GT(first, 0);
  // Initiations are at most one per rekey timeout (5 s), so the rekey comes after that; the
  // traffic runs past it.
  EXPECT_EQ(run(inA("ping -c 32 -i 0.2 -W 2 10.77.0.2")), 0);
  EXPECT_GT(theirHandshake(), first);
  EXPECT_EQ(run(inA("ping -c 2 -i 0.2 -W 2 10.77.0.2")), 0) << "traffic flows on the new keys";
}

// Records the UDP payloads that cross the veth in namespace A, from a thread of its own that
// enters the namespace (setns changes only the calling thread).
class Capture {
 public:
  // Waits up to 2 s (100 x 20 ms) for the thread to bind; ready() tells whether it did.
  Capture(const std::string& ns, const std::string& ifname) {
    thread_ = std::jthread([this, ns, ifname](std::stop_token stop) { run(stop, ns, ifname); });
    for (int i = 0; i < 100 && !ready_; ++i) std::this_thread::sleep_for(20ms);
  }
  // Reading payloads_ only after join() keeps it from racing with the capture thread.
  std::vector<std::vector<uint8_t>> stop() {
    thread_.request_stop();
    thread_.join();
    return payloads_;
  }
  bool ready() const { return ready_; }

 private:
  void run(std::stop_token stop, const std::string& ns, const std::string& ifname) {
    int nsfd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    // setns affects only this thread, leaving the test's other threads in their own namespace.
    if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0) return;
    ::close(nsfd);
    // Only ETH_P_ALL sockets see the outgoing packets too.
    int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (s < 0) return;
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ALL);
    ll.sll_ifindex = static_cast<int>(::if_nametoindex(ifname.c_str()));
    // A 100 ms receive timeout lets the loop notice a stop request even when no traffic arrives.
    timeval tv{0, 100000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Datagrams sent as one segmented run cross the veth whole; the virtio-net header in front
    // of each says where the wire would see them apart (its segment size at bytes 4..5). The
    // Ethernet header follows it.
    int on = 1;
    ::setsockopt(s, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on);
    // 10 bytes of virtio-net header, then 14 bytes of Ethernet header, before the IP header.
    constexpr size_t kVnet = 10, kEthernet = 14;
    if (::bind(s, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) return;
    ready_ = true;
    std::vector<uint8_t> buf(kVnet + kEthernet + 65536);
    while (!stop.stop_requested()) {
      ssize_t got = ::recv(s, buf.data(), buf.size(), 0);
      if (got < ssize_t(kVnet + kEthernet)) continue;
      const uint8_t* ip = buf.data() + kVnet + kEthernet;
      size_t n = size_t(got) - kVnet - kEthernet;
      // Only IPv4 UDP is kept. 28 is the smallest IPv4 header (20 bytes) plus the 8-byte UDP
      // header.
      if (n < 28 || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_UDP) continue;
      size_t ihl = (ip[0] & 15) * 4;
      if (n < ihl + 8) continue;
      uint16_t segment;
      std::memcpy(&segment, buf.data() + 4, 2);
      // A nonzero buf[1] with a nonzero segment size marks a segmented run, which is split at that
      // size. For example, 3000 payload bytes with segment 1400 give payloads of 1400, 1400 and
      // 200. Otherwise the whole UDP payload is one datagram.
      size_t step = buf[1] != 0 && segment ? segment : n;
      for (size_t at = ihl + 8; at < n; at += step)
        payloads_.emplace_back(ip + at, ip + std::min(n, at + step));
    }
    ::close(s);
  }
  std::atomic<bool> ready_{false};
  std::vector<std::vector<uint8_t>> payloads_;
  std::jthread thread_;
};

// Little-endian 32-bit value at `at`; 0 when the payload is too short to hold it.
uint32_t typeField(const std::vector<uint8_t>& p, size_t at) {
  return p.size() < at + 4 ? 0
                           : uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 |
                                 uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}

constexpr const char* kObfuscation =
    "Jc = 3\nJmin = 40\nJmax = 70\nS1 = 21\nS2 = 33\nH1 = 1212\nH2 = 3434\nH3 = 5656\n"
    "H4 = 7878\n";

TEST_F(Interop, ObfuscatedPairHidesTheStandardMessages) {
  // Capture starts before the peers, so the first handshake is recorded.
  Capture capture(nsA, "va" + tag());
  ASSERT_TRUE(capture.ready());
  startOurPair(kObfuscation, kObfuscation);
  EXPECT_EQ(run(inA("ping -c 3 -i 0.2 -W 2 10.77.0.2")), 0);
  ours.reset();
  theirs.reset();
  auto payloads = capture.stop();

  size_t junk = 0, initiations = 0, responses = 0, transport = 0;
  for (const auto& p : payloads) {
    uint32_t first = typeField(p, 0);
    // No datagram may begin with type 1..4 while also having a standard handshake size or a length
    // that is a multiple of 16.
    EXPECT_FALSE(first >= 1 && first <= 4 &&
                 (p.size() == 148 || p.size() == 92 || p.size() == 64 || p.size() % 16 == 0))
        << "a datagram of " << p.size() << " bytes carries the standard type " << first;
    // An initiation is 148 + S1 bytes with H1 at offset S1. At least Jc = 3 junk datagrams must
    // have been seen before each initiation.
    if (p.size() == 148 + 21 && typeField(p, 21) == 1212) {
      ++initiations;
      EXPECT_GE(junk, 3u * initiations) << "junk goes before every initiation";
    } else if (p.size() == 92 + 33 && typeField(p, 33) == 3434) {
      ++responses;
    } else if (first == 7878) {
      ++transport;
    } else if (p.size() >= 40 && p.size() <= 70) {
      ++junk;
    }
  }
  EXPECT_GE(initiations, 1u);
  EXPECT_GE(responses, 1u);
  // Three pings and three replies give at least 6 transport datagrams.
  EXPECT_GE(transport, 6u) << payloads.size() << " datagrams, " << junk << " junk";
}

TEST_F(Interop, PeerWithAnotherH1NeverHandshakes) {
  std::string other = kObfuscation;
  // "H1 = 1212" is 9 characters, so exactly that setting changes, to 1213 on B only.
  other.replace(other.find("H1 = 1212"), 9, "H1 = 1213");
  startOurPair(kObfuscation, other);
  EXPECT_NE(run(inA("ping -c 2 -i 0.5 -W 1 10.77.0.2")), 0);
  // No packet ever came out of B's tunnel adapter.
  EXPECT_EQ(output(inB("cat /sys/class/net/" + ifB + "/statistics/rx_packets")), "0");
}

}  // namespace
