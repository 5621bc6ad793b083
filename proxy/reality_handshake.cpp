#include "proxy/reality_handshake.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/stop.h"

#include "proxy/chrome_hello.h"
#include "proxy/reality.h"
#include "proxy/tls13_handshake.h"
#include "proxy/tls13_session.h"

namespace proxy {
namespace {

// DNS names are at most 253 characters; anything longer is not a server name.
constexpr size_t kMaxServerName = 253;

// Closes the connection when the handshake runs past its time or the caller stops it: a read
// blocked on a silent server then returns, and the handshake fails.
class Deadline {
 public:
  Deadline(base::Stream& tcp, const RealityEnvironment& environment)
      : thread_([this, &tcp, timeout = environment.timeout,
                 outer = environment.stop](std::stop_token own) {
          auto deadline = std::chrono::steady_clock::now() + timeout;
          while (!own.stop_requested()) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (outer.stop_requested() || left <= left.zero()) {
              reason_ = outer.stop_requested() ? kRealityStopped : kRealityTimedOut;
              tcp.close();
              return;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, base::kStopCheck));
          }
        }) {}

  // Why the connection was closed, or nullptr while it was not; ends the watch first.
  const char* finish() {
    thread_.request_stop();
    thread_.join();
    return reason_;
  }

 private:
  std::atomic<const char*> reason_{nullptr};
  std::jthread thread_;
};

base::Result<tls13::Established> handshake(base::Stream& tcp, const Reality& reality,
                                           const RealityEnvironment& environment) {
  if (reality.serverName.size() > kMaxServerName) {
    return base::fail("слишком длинное имя сервера");
  }
  auto shares = tls13::ClientKeyShares::generate(environment.random);
  if (!shares) return base::fail(shares.error());
  auto shape = chrome::drawHelloShape(environment.random);
  if (!shape) return base::fail(shape.error());
  std::vector<tls13::KeyShareEntry> entries = shares->entries();
  chrome::HelloContent content{reality.serverName, {}, entries};
  tls13::Bytes hello = chrome::buildClientHello(*shape, content);

  auto shared = shares->plainX25519().agree(reality.publicKey);
  if (!shared) return base::fail("открытый ключ сервера негоден");
  tls13::Secret authKey = reality::authKey(shared->view(), shape->random);
  reality::TokenFields token{environment.clientVersion,
                             static_cast<uint32_t>(base::unixSeconds(environment.clock->now())),
                             reality.shortId};
  if (auto sealed = reality::sealSessionId(hello, authKey.view(), token); !sealed) {
    return base::fail(sealed.error());
  }
  std::copy_n(hello.begin() + chrome::kSessionIdOffset, content.sessionId.size(),
              content.sessionId.begin());

  tls13::HandshakeSetup setup;
  setup.hello = std::move(hello);
  setup.shares = &*shares;
  // Only a real site asks for a retry; the second hello keeps the first one's token and shape.
  setup.retryHello = [&](const tls13::KeyShareEntry& share, tls13::ByteView cookie) {
    chrome::HelloContent second = content;
    second.keyShares = std::span(&share, 1);
    second.retry = true;
    second.cookie = cookie;
    return chrome::buildClientHello(*shape, second);
  };
  setup.checkCertificate = [&](tls13::ByteView leaf) {
    return reality::checkCertificate(leaf, authKey.view());
  };
  return tls13::clientHandshake(tcp, std::move(setup));
}

}  // namespace

base::Result<std::unique_ptr<SecureStream>> realityHandshake(
    std::unique_ptr<base::Stream> tcp, const Reality& reality,
    const RealityEnvironment& environment) {
  Deadline deadline(*tcp, environment);
  auto established = handshake(*tcp, reality, environment);
  const char* cutShort = deadline.finish();
  if (cutShort) return base::fail(cutShort);
  if (!established) {
    tcp->close();
    if (established.error().text() == reality::kNotAuthenticated) {
      return base::fail(established.error());
    }
    return base::fail(base::wrap("REALITY", established.error()));
  }
  return std::unique_ptr<SecureStream>(
      std::make_unique<tls13::Session>(std::move(tcp), std::move(*established)));
}

}  // namespace proxy
