// The REALITY test peer on loopback, for the tests of the layers that talk to it: the peer, its
// camouflage target (OpenSSL's TLS 1.3 server) and the destinations behind it (a TCP echo, an
// HTTPS echo, a UDP echo), started once per suite and ended by their PIDs. Tests skip when the
// peer's programs are not built (VELTRANO_REALITY_PEER names their folder).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tcp/tcp.h"
#include "proxy/reality_handshake.h"
#include "proxy/tls13_test_util.h"
#include "tests/support/child_process_linux.h"

namespace proxy::peer_test {

namespace fs = std::filesystem;

// The server key of the worked token example, in the peer's base64url form.
constexpr const char* kPeerPrivateKey = "XasIfmJKikt54X-Lg4AO5m87sSkmGLb9HC-LJ_-I4Os";
constexpr const char* kPeerPublicKey =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr const char* kServerName = "www.example.test";
constexpr const char* kShortId = "0123456789abcdef";
constexpr const char* kUserId = "2b1e6f6c-7a3c-4f3e-9a1d-0d3f5c8e9b10";

inline fs::path peerDir() {
  const char* dir = std::getenv("VELTRANO_REALITY_PEER");
  return dir ? fs::path(dir) : fs::path(VELTRANO_REALITY_PEER_DEFAULT);
}

using tests::Child;

inline uint16_t freePort() {
  auto listener = platform::listenTcp(*platform::parseEndpoint("127.0.0.1:0"));
  return listener ? (*listener)->port() : 0;
}

inline platform::Endpoint local(uint16_t port) {
  return platform::Endpoint{platform::Addr::v4(127, 0, 0, 1), port};
}

inline bool waitForPort(uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    if (platform::connectTcp(local(port), std::chrono::milliseconds(200))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The peer writes its line when a connection ends: wait for it.
inline std::string waitForLine(const fs::path& log, std::string_view what) {
  for (int i = 0; i < 100; ++i) {
    std::string text = readFile(log);
    if (text.find(what) != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return readFile(log);
}

// The peer, its camouflage target (OpenSSL's TLS 1.3 server) and an echo destination.
class RealityPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path bin = peerDir();
    if (!fs::exists(bin / "reality-peer") || !fs::exists(bin / "peer-echo")) return;
    dir_ = new fs::path(fs::temp_directory_path() /
                        ("reality-peer-test-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    std::string key = (*dir_ / "t.key").string(), cert = (*dir_ / "t.crt").string();
    std::string makeCert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-keyout " +
        key + " -out " + cert +
        " -days 30 -subj /CN=www.example.test "
        "-addext subjectAltName=DNS:www.example.test >/dev/null 2>&1";
    if (std::system(makeCert.c_str()) != 0) return;
    targetPort_ = freePort();
    echoPort_ = freePort();
    peerPort_ = freePort();
    target_ = new Child(
        {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(targetPort_),
         "-cert", cert, "-key", key, "-www", "-tls1_3", "-quiet"},
        *dir_ / "target.log");
    echo_ = new Child(
        {(bin / "peer-echo").string(), "-listen", "127.0.0.1:" + std::to_string(echoPort_)},
        *dir_ / "echo.log");
    httpsEchoPort_ = freePort();
    udpEchoPort_ = freePort();
    httpsEcho_ =
        new Child({(bin / "peer-echo").string(), "-listen",
                   "127.0.0.1:" + std::to_string(httpsEchoPort_), "-cert", cert, "-key", key},
                  *dir_ / "https-echo.log");
    udpEcho_ = new Child({(bin / "peer-echo").string(), "-udp", "-listen",
                          "127.0.0.1:" + std::to_string(udpEchoPort_)},
                         *dir_ / "udp-echo.log");
    peer_ = new Child({(bin / "reality-peer").string(), "-listen",
                       "127.0.0.1:" + std::to_string(peerPort_), "-private-key", kPeerPrivateKey,
                       "-short-ids", std::string(",") + kShortId, "-server-names", kServerName,
                       "-target", "127.0.0.1:" + std::to_string(targetPort_), "-uuid", kUserId},
                      *dir_ / "peer.log");
    ready_ = waitForPort(targetPort_) && waitForPort(echoPort_) && waitForPort(httpsEchoPort_) &&
             waitForPort(peerPort_);
  }

  static void TearDownTestSuite() {
    delete peer_;
    delete echo_;
    delete httpsEcho_;
    delete udpEcho_;
    delete target_;
    if (dir_ && !std::getenv("KEEP_PEER_LOG")) fs::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "the REALITY test peer is not built in " << peerDir();
    ASSERT_TRUE(ready_) << "the peer, its target or the echo server did not start";
  }

  static Reality reality() {
    Reality r;
    r.serverName = kServerName;
    tls13::Bytes key = tls13::testing::hex(kPeerPublicKey);
    std::copy(key.begin(), key.end(), r.publicKey.begin());
    tls13::Bytes shortId = tls13::testing::hex(kShortId);
    std::copy(shortId.begin(), shortId.end(), r.shortId.begin());
    return r;
  }

  static base::Result<std::unique_ptr<SecureStream>> connect(const Reality& r) {
    auto tcp = platform::connectTcp(local(peerPort_), std::chrono::seconds(5));
    if (!tcp) return base::fail(tcp.error());
    return realityHandshake(std::move(*tcp), r);
  }

  // A VLESS request with no flow for TCP to the echo server: what the peer expects first.
  static tls13::Bytes vlessRequest() {
    tls13::Bytes request = {0};
    tls13::Bytes user = tls13::testing::hex(kUserId);
    request.insert(request.end(), user.begin(), user.end());
    request.insert(request.end(), {0, 1, static_cast<uint8_t>(echoPort_ >> 8),
                                   static_cast<uint8_t>(echoPort_), 1, 127, 0, 0, 1});
    return request;
  }

  static fs::path peerLog() { return *dir_ / "peer.log"; }

  static inline fs::path* dir_ = nullptr;
  static inline Child* target_ = nullptr;
  static inline Child* echo_ = nullptr;
  static inline Child* httpsEcho_ = nullptr;  // answers each HTTPS request with its body
  static inline Child* udpEcho_ = nullptr;
  static inline Child* peer_ = nullptr;
  static inline uint16_t targetPort_ = 0, echoPort_ = 0, peerPort_ = 0;
  static inline uint16_t httpsEchoPort_ = 0, udpEchoPort_ = 0;
  static inline bool ready_ = false;
};

}  // namespace proxy::peer_test
