/*
 * Builds a two-namespace test network out of shell commands run through std::system. Lab names its
 * client and server namespaces after the pid; start() joins them with a veth pair, makes WireGuard
 * keys, launches a peer in the server namespace and loads an nftables counting table, and conf()
 * then gives the client the matching configuration. Every inClient/inServer/…Out helper prefixes
 * `ip netns exec <namespace>`, and counter() reads the table through serverOut. eventually polls a
 * condition, and Enter moves only the calling thread into a namespace for as long as the object
 * lives.
 */
#include "tests/tunnel/lab_linux.h"

#include "platform/net/scoped_netns_linux.h"
#include "tests/support/child_process_linux.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace lab {
namespace {

// True only when the shell ran and the command exited 0; std::system returns a wait status, so any
// nonzero exit or a signal counts as failure.
bool sh(const std::string& cmd) {
  return std::system(cmd.c_str()) == 0;
}

std::string out(const std::string& cmd) {
  // Trailing newlines are stripped so keys and outputs can be compared and concatenated directly,
  // e.g. "abc\n\n" becomes "abc".
  std::string text = platform::testing::ScopedNetns::output(cmd);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

// The pid suffix gives each test process its own names, e.g. pid 4321 gives vcli4321 and vsrv4321.
Lab::Lab() : cli_("vcli" + std::to_string(getpid())), srv_("vsrv" + std::to_string(getpid())) {}

// Ends the peer first, then removes both namespaces; errors are silenced because a start() that
// failed early may not have created them.
Lab::~Lab() {
  tests::end(peerPid_);
  sh("ip netns del " + cli_ + " 2>/dev/null");
  sh("ip netns del " + srv_ + " 2>/dev/null");
}

bool Lab::inClient(const std::string& cmd) const {
  return sh("ip netns exec " + cli_ + " " + cmd);
}
bool Lab::inServer(const std::string& cmd) const {
  return sh("ip netns exec " + srv_ + " " + cmd);
}
std::string Lab::clientOut(const std::string& cmd) const {
  return out("ip netns exec " + cli_ + " " + cmd);
}
std::string Lab::serverOut(const std::string& cmd) const {
  return out("ip netns exec " + srv_ + " " + cmd);
}

bool Lab::start(int port) {
  // Records the name of the failing step in why_ and returns false, so each early return says
  // which stage broke.
  auto fail = [this](const std::string& what) {
    why_ = what;
    return false;
  };
  if (!sh("ip netns add " + cli_) || !sh("ip netns add " + srv_)) return fail("ip netns add");
  // One veth pair with an end in each namespace: vc0 on the client, vs0 on the server.
  if (!sh("ip link add name vc0 netns " + cli_ + " type veth peer name vs0 netns " + srv_))
    return fail("veth");
  // The client's default route goes through the server's veth address at metric 100, so the
  // metric-10 route from addBetterUplink wins later.
  if (!inClient(
          "sh -c 'ip link set lo up && ip link set vc0 up && ip addr add 192.0.2.2/24 dev vc0 && "
          "ip route add default via 192.0.2.1 metric 100'"))
    return fail("client addresses");
  // The endpoint is a /32 on the server's loopback, so the client can reach it only through its
  // default route over a veth.
  if (!inServer(
          "sh -c 'ip link set lo up && ip link set vs0 up && ip addr add 192.0.2.1/24 dev vs0 && "
          "ip addr add " +
          std::string(kEndpoint) + "/32 dev lo'"))
    return fail("server addresses");

  clientPriv_ = out("wg genkey");
  std::string serverPriv = out("wg genkey");
  // Public keys come from piping each private key through `wg pubkey`; conf() uses the client's
  // private key and the server's public key.
  serverPub_ = out("echo " + serverPriv + " | wg pubkey");
  std::string clientPub = out("echo " + clientPriv_ + " | wg pubkey");
  if (clientPriv_.empty() || serverPub_.empty()) return fail("wg genkey");

#ifdef WGPEER_PATH
  // our own device as the far end, from a configuration file
  std::string peerConf = "[Interface]\nPrivateKey = " + serverPriv +
                         "\nListenPort = " + std::to_string(port) +
                         "\nAddress = " + kPeerTunnelAddr +
                         "/24\n[Peer]\nPublicKey = " + clientPub + "\nAllowedIPs = 10.8.0.2/32\n";
  std::string confPath = "/run/" + srv_ + ".conf";
  if (!sh("printf '%s' '" + peerConf + "' > " + confPath)) return fail("peer configuration");
  peerPid_ = spawnInServer({WGPEER_PATH, confPath, "wgs0"});
  if (peerPid_ < 0) return fail("wgpeer");
  if (!eventually([&] {
        return inServer("sh -c 'ip -4 addr show dev wgs0 | grep -q " +
                        std::string(kPeerTunnelAddr) + "'");
      }))
    return fail("wgpeer did not start");
#else
  // With -f wireguard-go stays in the foreground, so the spawned pid is the peer itself and
  // tests::end can stop it.
  peerPid_ = spawnInServer({"wireguard-go", "-f", "wgs0"});
  if (peerPid_ < 0) return fail("wireguard-go");
  if (!eventually([&] { return inServer("wg show wgs0 >/dev/null 2>&1"); }))
    return fail("wireguard-go did not start");
  if (!inServer("sh -c 'echo " + serverPriv + " > /run/" + srv_ +
                ".key && wg set wgs0 private-key /run/" + srv_ + ".key listen-port " +
                std::to_string(port) + " peer " + clientPub +
                " allowed-ips 10.8.0.2/32 && ip addr add " + kPeerTunnelAddr +
                "/24 dev wgs0 && ip link set wgs0 up'"))
    return fail("wg set");
#endif

  // counters of what reaches the server, in the clear on the veth or inside the tunnel
  std::string nft =
      "table inet count {\n"
      " counter stray {}\n counter clear {}\n counter wireguard {}\n counter dnsBad {}\n"
      " counter dnsOk {}\n"
      " chain in {\n  type filter hook prerouting priority -300;\n"
      "  iifname { \"vs0\", \"vs1\" } udp dport 9999 counter name stray\n"
      "  iifname { \"vs0\", \"vs1\" } meta nfproto ipv4 meta l4proto != udp counter name clear\n"
      "  iifname { \"vs0\", \"vs1\" } meta nfproto ipv4 udp dport != " +
      std::to_string(port) +
      " counter name clear\n"
      "  iifname { \"vs0\", \"vs1\" } meta nfproto ipv4 udp dport " +
      std::to_string(port) +
      " counter name wireguard\n"
      "  iifname \"wgs0\" ip daddr " +
      kDnsServer +
      " udp dport 53 counter name dnsOk\n"
      "  iifname \"wgs0\" ip daddr != " +
      kDnsServer +
      " udp dport 53 counter name dnsBad\n"
      " }\n}\n";
  // Writes the rules to a file through a heredoc, then loads them with nft -f. On vs0/vs1, a UDP
  // packet to port 9999 matches both the stray rule and the `dport != port` rule, so it raises
  // stray and clear together.
  if (!inServer("sh -c 'cat > /run/" + srv_ + ".nft <<\"EOF\"\n" + nft + "EOF\nnft -f /run/" +
                srv_ + ".nft'"))
    return fail("counters");
  return true;
}

// args is taken by value so the prefix does not touch the caller's vector:
// {"wireguard-go","-f","wgs0"} becomes {"ip","netns","exec",srv_,"wireguard-go","-f","wgs0"}.
int Lab::spawnInServer(std::vector<std::string> args, const std::string& output) const {
  // wireguard-go prints a banner about the kernel module, dropped by default
  args.insert(args.begin(), {"ip", "netns", "exec", srv_});
  return tests::spawn(args, output);
}

bool Lab::addBetterUplink() {
  return sh("ip link add name vc1 netns " + cli_ + " type veth peer name vs1 netns " + srv_) &&
         inServer("sh -c 'ip link set vs1 up && ip addr add 192.0.3.1/24 dev vs1'") &&
         inClient(
             "sh -c 'ip link set vc1 up && ip addr add 192.0.3.2/24 dev vc1 && "
             "ip route add default via 192.0.3.1 metric 10'");
}

std::string Lab::conf(int port) const {
  return "[Interface]\nPrivateKey = " + clientPriv_ +
         "\nAddress = 10.8.0.2/24\nDNS = " + kDnsServer + "\n\n[Peer]\nPublicKey = " + serverPub_ +
         "\nEndpoint = " + kEndpoint + ":" + std::to_string(port) +
         "\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 1\n";
}

long Lab::counter(const std::string& name, const std::string& table) const {
  std::string text = serverOut("nft list counter inet " + table + " " + name);
  size_t at = text.find("packets ");
  // Parses the number after the 8 characters of "packets ", e.g. "packets 3 bytes 90" gives 3;
  // output without that word, as when nft fails, gives -1.
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 8);
}

// Polls every 50 ms until the deadline, then calls f once more, so a condition met right at the
// end still counts and a zero limit still checks once.
bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    if (f()) return true;
    usleep(50'000);
  }
  return f();
}

bool handshook(const std::string& stats) {
  size_t at = stats.find("last_handshake_time_sec=");
  // 26 is the length of "last_handshake_time_sec=0\n": "…=0\n" reads as no handshake and "…=17\n"
  // as one; a missing key also gives false.
  return at != std::string::npos && stats.compare(at, 26, "last_handshake_time_sec=0\n") != 0;
}

Enter::Enter(const std::string& netns) {
  // /proc/thread-self saves this thread's own namespace, so only the calling thread moves. ok_ is
  // false if either open or setns fails. The target fd is closed at once because the namespace is
  // already joined.
  orig_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = orig_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
}

Enter::~Enter() {
  if (orig_ >= 0) {
    // Returns the thread to the saved namespace whenever that namespace was opened, even if the
    // entry itself failed.
    setns(orig_, CLONE_NEWNET);
    close(orig_);
  }
}

}  // namespace lab
