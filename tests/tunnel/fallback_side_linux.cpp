/*
 * Builds and tears down the lab's far side. start checks that the peer binary exists, makes two
 * key pairs and a UUID in the server namespace, creates a self-signed certificate, loads nft
 * counters, starts five servers, and waits until their TCP ports listen. spawn records each PID,
 * and the destructor ends them in reverse order, then deletes the working folder and both nft
 * tables. description and altDescription build the client's JSON from the keys and id that start
 * saved.
 */
#include "tests/tunnel/fallback_side_linux.h"

#include "tests/support/child_process_linux.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace lab {
namespace {

const std::string kPeers = VELTRANO_REALITY_PEER_DIR;

// Returns the text after key up to the next newline, or the rest of the text if no newline
// follows; it returns empty if key is absent. Example: "public_key: abc\nprivate_key: d" with
// "public_key: " gives "abc".
std::string field(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return {};
  size_t end = text.find('\n', at);
  return text.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

}  // namespace

FallbackSide::FallbackSide(const Lab& lab)
    : lab_(lab), dir_("/run/" + lab.client() + "-fallback") {}

FallbackSide::~FallbackSide() {
  // Ends the servers in the reverse of their start order.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) tests::end(*it);
  std::system(("rm -rf " + dir_).c_str());
  lab_.inServer("nft delete table inet fbcount 2>/dev/null");
  lab_.inServer("nft delete table inet plainblock 2>/dev/null");
}

bool FallbackSide::spawn(const std::string& name, const std::string& command) {
  // "exec" makes the shell become the server, so the PID is the server's own and tests::end
  // signals it directly. Output goes to name.log in dir_, which is where peerLog reads "peer".
  int pid = lab_.spawnInServer({"sh", "-c", "exec " + command}, dir_ + "/" + name + ".log");
  if (pid < 0) {
    why_ = name + " did not start";
    return false;
  }
  pids_.push_back(pid);
  // The peer's PID is kept apart so that stopPeer can end just that server.
  if (name == "peer") peerPid_ = pid;
  return true;
}

bool FallbackSide::start() {
  if (access((kPeers + "/reality-peer").c_str(), X_OK) != 0) {
    why_ = "the REALITY test peer is not built in " + kPeers + " (scripts/setup.sh builds it)";
    return false;
  }
  // The comma expression sets why_ and then returns false.
  if (std::system(("mkdir -p " + dir_).c_str()) != 0) return why_ = "mkdir", false;
  std::string keys = lab_.serverOut(kPeers + "/reality-peer -genkey");
  std::string other = lab_.serverOut(kPeers + "/reality-peer -genkey");
  publicKey_ = field(keys, "public_key: ");
  otherPublicKey_ = field(other, "public_key: ");
  userId_ = lab_.serverOut("cat /proc/sys/kernel/random/uuid");
  if (publicKey_.empty() || otherPublicKey_.empty() || userId_.empty()) return why_ = "keys", false;
  // Puts kFarAddr on the server's loopback so that the far services can bind it.
  if (!lab_.inServer("sh -c 'ip addr add " + std::string(kFarAddr) +
                     "/32 dev lo && openssl req -x509 "
                     "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                     dir_ + "/site.key -out " + dir_ +
                     "/site.crt -days 2 -subj /CN=www.example.test "
                     "-addext subjectAltName=DNS:www.example.test >/dev/null 2>&1'"))
    return why_ = "site certificate", false;
  const std::string site = " -cert " + dir_ + "/site.crt -key " + dir_ + "/site.key";
  // counts what reaches the server from the client's uplink: the entry server's TCP, the rest
  const std::string nft =
      std::string("table inet fbcount {\n counter entry {}\n counter alt {}\n") +
      " counter stray {}\n chain in {\n  type filter hook prerouting priority -300;\n" +
      "  iifname \"vs0\" ip daddr " + kEndpoint + " tcp dport " + kFallbackPort +
      " counter name entry accept\n" + "  iifname \"vs0\" ip daddr " + kEndpoint + " tcp dport " +
      kAltPort + " counter name alt accept\n" +
      "  iifname \"vs0\" meta nfproto ipv4 counter name stray\n }\n}\n";
  // The rules go through a file written by a quoted heredoc, so the shell expands nothing inside
  // them, and nft -f loads them.
  if (!lab_.inServer("sh -c 'cat > " + dir_ + "/count.nft <<\"EOF\"\n" + nft + "EOF\nnft -f " +
                     dir_ + "/count.nft'"))
    return why_ = "counters", false;
  // The && chain stops at the first server that fails to start. PIDs that were already recorded
  // stay in pids_ for the destructor.
  return spawn("target", "openssl s_server -quiet -accept 127.0.0.1:4433 -www -tls1_3" + site) &&
         spawn("site", kPeers + "/peer-echo -listen " + kHttpsSite + site) &&
         spawn("farside", std::string(FARSIDE_PATH) + " --http " + kFarAddr + ":80 --dns " +
                              kFarAddr + ":53 --name " + kFarName + "=" + kFarAddr) &&
         spawn("echo", kPeers + "/peer-echo -udp -listen " + kUdpEcho) &&
         spawn("peer", kPeers + "/reality-peer -listen " + kEndpoint + ":" + kFallbackPort +
                           " -private-key " + field(keys, "private_key: ") +
                           " -short-ids ,0123456789abcdef -server-names www.example.test"
                           " -target 127.0.0.1:4433 -uuid " +
                           userId_ + " -xhttp-listen " + kEndpoint + ":" + kAltPort +
                           " -xhttp-path " + kAltPath) &&
         eventually([&] {
           // every TCP listener up: the camouflage site, the HTTPS echo, the web server, the peer
           std::string listening = lab_.serverOut("ss -ltnH");
           // Each port has a trailing space, so ":80 " cannot match a longer port such as ":8080".
           const std::string ports[] = {":4433 ", ":4443 ", ":80 ",
                                        std::string(":") + kFallbackPort + " ",
                                        std::string(":") + kAltPort + " "};
           for (const std::string& port : ports)
             if (listening.find(port) == std::string::npos) return false;
           return true;
         });
}

// Wrong::key uses the second generated public key. Wrong::shortId uses an id that is not in the
// peer's -short-ids list, which holds only an empty id and 0123456789abcdef.
std::string FallbackSide::description(Wrong wrong) const {
  return std::string("{\"host\":\"") + kEndpoint + "\",\"port\":" + kFallbackPort + ",\"pub\":\"" +
         (wrong == Wrong::key ? otherPublicKey_ : publicKey_) + "\",\"sid\":\"" +
         (wrong == Wrong::shortId ? "fedcba9876543210" : "0123456789abcdef") +
         "\",\"sni\":\"www.example.test\",\"id\":\"" + userId_ +
         "\",\"alt\":{\"port\":" + kAltPort + ",\"path\":\"" + kAltPath + "\"}}";
}

// Replaces the first kAltPath with path, then swaps the final brace for a use_alt key. For
// example, the ending "\"path\":\"/xh\"}}" becomes "\"path\":\"/xh\"},\"use_alt\":true}".
std::string FallbackSide::altDescription(const std::string& path) const {
  std::string text = description();
  size_t at = text.find(kAltPath);
  text.replace(at, std::string_view(kAltPath).size(), path);
  return text.substr(0, text.size() - 1) + ",\"use_alt\":true}";
}

// Priority -400 runs before the fbcount chain at -300, so dropped packets never reach the entry
// counter.
bool FallbackSide::blockPlainPort() const {
  return lab_.inServer(
      std::string("nft 'add table inet plainblock; add chain inet plainblock in ") +
      "{ type filter hook prerouting priority -400; }; add rule inet plainblock " +
      "in iifname \"vs0\" tcp dport " + kFallbackPort + " drop'");
}

void FallbackSide::stopPeer() {
  // Resetting peerPid_ to -1 makes a second call end nothing, since end ignores PIDs <= 0. Erasing
  // the PID from pids_ keeps the destructor from signalling it again.
  int pid = std::exchange(peerPid_, -1);
  tests::end(pid);
  std::erase(pids_, pid);
}

// Reads the whole log again on each call; callers poll it with eventually.
std::string FallbackSide::peerLog() const {
  std::ifstream in(dir_ + "/peer.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lab
