// account_server: the lab's account server. Serves until SIGINT or SIGTERM.
//   account_server --listen HOST:PORT [--listen HOST:PORT] [--conf FILE] [--ports 51820,51821]
//                  [--fb FILE] [--pow-bits N] [--vpn-net 10.77.0.0/24] [--invite-file FILE]
//                  [--route-probe IPV4]
#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lab/account_server/server.h"

namespace {

// Prints the usage line and returns 2, which main returns as the exit status.
int usage() {
  std::fprintf(stderr,
               "использование: account_server --listen HOST:PORT [--listen HOST:PORT] "
               "[--conf FILE] [--ports LIST] [--fb FILE] [--pow-bits N] [--vpn-net PREFIX] "
               "[--invite-file FILE] [--route-probe IPV4]\n");
  return 2;
}

// Reads the whole file in binary mode. It fails only when the file cannot be opened.
base::Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("не открывается " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The buffer size from the sodium macro includes the terminating NUL that sodium_bin2base64
// writes, so the std::string built from out stops at the end of the encoding.
std::string base64(const unsigned char* key) {
  char out[sodium_base64_ENCODED_LEN(crypto_scalarmult_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, key, crypto_scalarmult_BYTES, sodium_base64_VARIANT_ORIGINAL);
  return out;
}

// Without a VPN server of the lab, a well-formed text with fresh keys serves the app's tests.
std::string sampleConf() {
  // The peer's public key comes from a second random scalar, and that scalar is dropped when the
  // function returns. The text is well formed, but it gives no way to reach a real peer.
  unsigned char priv[crypto_scalarmult_SCALARBYTES], peerPriv[crypto_scalarmult_SCALARBYTES];
  unsigned char peerPub[crypto_scalarmult_BYTES];
  randombytes_buf(priv, sizeof priv);
  randombytes_buf(peerPriv, sizeof peerPriv);
  crypto_scalarmult_base(peerPub, peerPriv);
  return "[Interface]\nPrivateKey = " + base64(priv) +
         "\nAddress = 10.77.0.2/32\nDNS = 10.77.0.1\nMTU = 1380\nJc = 4\nJmin = 40\nJmax = 70\n"
         "S1 = 0\nS2 = 0\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n\n[Peer]\nPublicKey = " +
         base64(peerPub) +
         "\nEndpoint = 127.0.0.1:51820\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 25\n";
}

// Splits on commas and skips empty items, so "51820,,51821" gives two entries. The items are not
// checked to be numbers.
std::vector<std::string> splitPorts(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  std::vector<std::string> listen;
  lab::Offer offer;
  // The default server choices. Model::server accepts 0 or one of these n values, and the lab's
  // configure call can replace the list.
  offer.servers = lab::Json::array({{{"n", 1}, {"ms", 24}}, {{"n", 2}, {"ms", 57}}});
  std::string inviteFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value. An option with nothing after it, including an unknown one, ends
    // with the usage line.
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--listen") {
      listen.push_back(value);
    } else if (arg == "--conf") {
      auto text = readFile(value);
      // The comma operator prints the error and then returns 1.
      if (!text) return std::fprintf(stderr, "%s\n", text.error().text().c_str()), 1;
      offer.conf = *text;
    } else if (arg == "--fb") {
      auto text = readFile(value);
      if (!text) return std::fprintf(stderr, "%s\n", text.error().text().c_str()), 1;
      // Parsed without exceptions; invalid JSON or any value that is not an object is rejected on
      // the next line.
      offer.fb = lab::Json::parse(*text, nullptr, false);
      if (!offer.fb.is_object()) return std::fprintf(stderr, "--fb: нужен объект JSON\n"), 1;
    } else if (arg == "--ports") {
      offer.ports = splitPorts(value);
    } else if (arg == "--pow-bits") {
      // atoi gives 0 for text that is not a number.
      offer.powBits = std::atoi(value.c_str());
    } else if (arg == "--vpn-net") {
      offer.vpnNet = value;
    } else if (arg == "--route-probe") {
      offer.routeProbe = value;
    } else if (arg == "--invite-file") {
      inviteFile = value;
    } else {
      return usage();
    }
  }
  if (listen.empty()) return usage();
  // Without --conf, every device gets the sample text with fresh random keys.
  if (offer.conf.empty()) offer.conf = sampleConf();

  // Signals are taken by sigwait below, so every thread must start with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = lab::AccountServer::start(listen, offer, base::systemClock());
  if (!server) {
    std::fprintf(stderr, "account_server: %s\n", server.error().text().c_str());
    return 1;
  }
  (*server)->setLogging(true);
  // Each port is printed next to the --listen address at the same index.
  auto ports = (*server)->ports();
  for (size_t i = 0; i < listen.size(); ++i)
    std::printf("account_server: listening on %s (port %d)\n", listen[i].c_str(), ports[i]);
  auto code = (*server)->model().newInvite();
  std::printf("account_server: invite code %s\n", code->c_str());
  std::fflush(stdout);
  // The invite code is also written to the file, so a script can read it instead of parsing
  // stdout.
  if (!inviteFile.empty()) std::ofstream(inviteFile) << *code << "\n";
  int sig = 0;
  // Blocks until SIGINT or SIGTERM arrives. Returning then ends main, and the server goes out of
  // scope with it.
  sigwait(&signals, &sig);
  return 0;
}
