/*
 * Parses the check URL and runs one HTTP GET per check under a Deadline, whose timer thread or
 * stop request closes the connection in use. CheckClient::get reuses the kept connection or dials
 * a new one, and hands it to the deadline through track before any blocking I/O. It takes it back
 * with track(nullptr) before deciding whether to keep or drop it. Deadline's mutex orders expire
 * against track, so once track(nullptr) returns the timer no longer touches that connection.
 * readReply parses the reply itself.
 */
#include "tunnel/check_http.h"

#include <algorithm>
#include <array>

#include "platform/net/ip.h"
#include "tunnel/check_reply.h"
#include "tunnel/conf.h"
#include "tunnel/text.h"

namespace tunnel {
namespace {

constexpr const char* kBadUrl = "неверный адрес проверки связи";
constexpr const char* kTimedOut = "время проверки связи вышло";

// Every URL error carries the same prefix, so callers and tests can match the reason after the
// colon.
base::Error badUrl(std::string_view why) {
  return base::Error(std::string(kBadUrl) + ": " + std::string(why));
}

// Splits "host[:port]" or "[v6][:port]" into the url.
base::Status readAuthority(std::string_view authority, CheckUrl& url) {
  // With no brackets and no colon, the whole authority is the host and port stays empty, which
  // keeps the default 80.
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::fail(badUrl("нет закрывающей скобки"));
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    // Only a colon may follow the closing bracket, so "[fd00::1]x" fails.
    if (!rest.empty() && !rest.starts_with(':')) return base::fail(badUrl("лишнее после скобки"));
    if (!rest.empty()) port = rest.substr(1);
    auto v6 = platform::parseAddr(host);
    if (!v6 || !v6->v6) return base::fail(badUrl("в скобках не адрес IPv6"));
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // Without brackets, the first colon splits host from port.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return base::fail(badUrl("нет имени узла"));
  url.host = host;
  // An empty port, as in "host:", keeps the default 80.
  if (port.empty()) return {};
  auto n = number<uint16_t>(port);
  // Zero is refused here on top of whatever number rejects; the tests show 65536 and "8o" refused
  // as well.
  if (!n || *n == 0) return base::fail(badUrl("неверный порт"));
  url.port = *n;
  return {};
}

}  // namespace

base::Result<CheckUrl> parseCheckUrl(std::string_view url) {
  // Control characters, space and DEL are refused up front, so a target like "/\r\nX: 1" cannot
  // add header lines to the request that exchange builds.
  if (std::ranges::any_of(url, [](char c) { return c <= ' ' || c == 0x7f; }))
    return base::fail(badUrl("недопустимый символ"));
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || !sameText(url.substr(0, scheme.size()), scheme))
    return base::fail(badUrl("нужен адрес http://"));
  std::string_view rest = url.substr(scheme.size());
  // The fragment is cut off before anything else and is never sent.
  rest = rest.substr(0, rest.find('#'));
  // The authority ends at the first '/' or '?'. If neither is found, std::min yields npos and the
  // whole rest is the authority.
  size_t pathAt = std::min(rest.find('/'), rest.find('?'));
  std::string_view authority = rest.substr(0, pathAt);
  if (authority.find('@') != std::string_view::npos)
    return base::fail(badUrl("имя пользователя не допускается"));
  CheckUrl out;
  if (auto st = readAuthority(authority, out); !st) return std::unexpected(st.error());
  std::string_view target = pathAt == std::string_view::npos ? "" : rest.substr(pathAt);
  // A target that starts with '?' gets a leading '/': "?q" becomes "/?q", and no target at all
  // becomes "/".
  out.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return out;
}

// onStop_ calls expire when the caller's stop is requested. The timer thread sleeps for limit and
// expires only if the whole time passed. Destroying the jthread stops its token, which ends the
// sleep early without expiring.
Deadline::Deadline(const Sleeper& sleep, std::chrono::milliseconds limit, std::stop_token stop)
    : onStop_(stop, [this] { expire(); }), timer_([this, sleep, limit](std::stop_token done) {
        if (sleep(done, limit)) expire();
      }) {}

bool Deadline::track(base::Stream* conn) {
  std::lock_guard lock(mu_);
  // Swapping under the lock is what lets the caller release a connection: after track(nullptr),
  // expire can no longer reach the old pointer.
  conn_ = expired_ ? nullptr : conn;
  return !expired_;
}

void Deadline::expire() {
  std::lock_guard lock(mu_);
  // expired_ never resets, so every later track fails and connect refuses to dial.
  expired_ = true;
  // Under the lock: whoever swaps the connection out waits until it is closed, not destroyed.
  if (conn_) conn_->close();
}

base::Status CheckClient::get(Deadline& deadline) {
  // kept records whether this try reuses a connection from an earlier check; only such a try may
  // be repeated.
  bool kept = conn_ != nullptr;
  for (;;) {
    if (!conn_) {
      if (auto st = connect(deadline); !st) return st;
    } else if (!deadline.track(conn_.get())) {
      // This connection was never tracked, so expire did not close it; drop closes it here.
      drop();
      return base::fail(kTimedOut);
    }
    bool anyReply = false, keep = false;
    auto st = exchange(anyReply, keep);
    bool inTime = deadline.track(nullptr);  // from here on the timer leaves the connection be
    // The connection stays only if the exchange succeeded, the reply allows reuse and the timer
    // had not fired, because a fired timer may already have closed it.
    if (st && keep && inTime) return st;
    drop();
    // A kept connection that ends before any reply was most likely closed by the server while
    // idle: that says nothing about the channel, so ask once more on a new one.
    if (st || !kept || anyReply) return st;
    // The retry dials afresh with kept false, so one check makes at most two tries.
    kept = false;
  }
}

base::Status CheckClient::exchange(bool& anyReply, bool& keep) {
  // The Host header brackets an IPv6 host and leaves out port 80, for example "[fd00::1]:8080", or
  // just the name on port 80.
  std::string host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
  if (url_.port != 80) host += ":" + std::to_string(url_.port);
  std::string request = "GET " + url_.target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  if (auto st = conn_->write({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
      !st)
    return st;

  // If the write fails, anyReply and keep stay false as get set them, so get treats it like a
  // reply that never came.
  return readReply(*conn_, anyReply, keep);
}

base::Status CheckClient::connect(Deadline& deadline) {
  // Checking before the dial means an expired deadline costs no connection.
  if (!deadline.track(nullptr)) return base::fail(kTimedOut);
  auto conn = dial_("tcp:" + endpointText(url_.host, std::to_string(url_.port)));
  if (!conn) return std::unexpected(conn.error());
  // If the deadline ran out during the dial, expire never saw this connection, so it is closed
  // here.
  if (!deadline.track(conn->get())) {
    (*conn)->close();
    return base::fail(kTimedOut);
  }
  conn_ = std::move(*conn);
  return {};
}

// Callers untrack the connection first, so closing and destroying it cannot race with expire.
void CheckClient::drop() {
  if (conn_) conn_->close();
  conn_.reset();
}

}  // namespace tunnel
