#include "tunnel/check_http.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "platform/net/ip.h"
#include "tunnel/conf.h"

namespace tunnel {
namespace {

constexpr const char* kBadUrl = "неверный адрес проверки связи";
constexpr const char* kBadReply = "неверный ответ сервера проверки связи";
constexpr const char* kTimedOut = "время проверки связи вышло";
constexpr size_t kMaxLine = 8 * 1024;   // a reply's head lines are far shorter
constexpr size_t kMaxHead = 64 * 1024;  // and so is the whole head

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameText(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, lower, lower);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <class N>
std::optional<N> number(std::string_view s, int base = 10) {
  N n{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

base::Error badUrl(std::string_view why) {
  return base::Error(std::string(kBadUrl) + ": " + std::string(why));
}

// Splits "host[:port]" or "[v6][:port]" into the url.
base::Status readAuthority(std::string_view authority, CheckUrl& url) {
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::fail(badUrl("нет закрывающей скобки"));
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return base::fail(badUrl("лишнее после скобки"));
    if (!rest.empty()) port = rest.substr(1);
    auto v6 = platform::parseAddr(host);
    if (!v6 || !v6->v6) return base::fail(badUrl("в скобках не адрес IPv6"));
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return base::fail(badUrl("нет имени узла"));
  url.host = host;
  if (port.empty()) return {};
  auto n = number<uint16_t>(port);
  if (!n || *n == 0) return base::fail(badUrl("неверный порт"));
  url.port = *n;
  return {};
}

// Reads a reply off a connection through a buffer of its own.
class Reader {
 public:
  explicit Reader(base::Stream& s) : s_(s) {}
  bool gotAny() const { return any_; }
  // Whether nothing beyond what was read arrived: anything more would be a reply to nothing.
  bool drained() const { return pos_ == end_; }

  // One line without its CR LF (a bare LF also ends it).
  base::Result<std::string> line() {
    std::string out;
    for (;;) {
      if (pos_ == end_)
        if (auto st = fill(); !st) return std::unexpected(st.error());
      char c = static_cast<char>(buf_[pos_++]);
      if (c == '\n') break;
      if (out.size() == kMaxLine) return base::fail(kBadReply);
      out.push_back(c);
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
  }

  base::Status skip(uint64_t n) {
    while (n > 0) {
      if (pos_ == end_)
        if (auto st = fill(); !st) return st;
      size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
      pos_ += take;
      n -= take;
    }
    return {};
  }

  base::Status skipToEnd() {
    for (;;) {
      pos_ = end_;
      auto got = s_.read(buf_);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return {};
      end_ = *got;
    }
  }

 private:
  base::Status fill() {
    auto got = s_.read(buf_);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return base::fail("сервер проверки связи закрыл соединение");
    any_ = true;
    pos_ = 0;
    end_ = *got;
    return {};
  }

  base::Stream& s_;
  std::array<uint8_t, 16 * 1024> buf_;
  size_t pos_ = 0, end_ = 0;
  bool any_ = false;
};

struct Head {
  int status = 0;
  bool http11 = false;
  bool close = false;    // "Connection: close"
  bool encoded = false;  // a Transfer-Encoding, which overrides any length
  bool chunked = false;  // ... whose last coding is chunked
  std::optional<uint64_t> length;
};

// "HTTP/1.1 204 No Content"
base::Status readStatus(std::string_view line, Head& h) {
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ' ||
      (line.size() > 12 && line[12] != ' '))
    return base::fail(kBadReply);
  auto status = number<int>(line.substr(9, 3));
  if (!status || *status < 100) return base::fail(kBadReply);
  h.status = *status;
  h.http11 = line[7] == '1';
  return {};
}

// The last item of a comma-separated list, and whether any item is `token`.
std::string_view lastItem(std::string_view list, std::string_view token, bool& has) {
  std::string_view item;
  while (!list.empty()) {
    size_t comma = list.find(',');
    item = trim(list.substr(0, comma));
    has = has || sameText(item, token);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return item;
}

base::Status readField(std::string_view line, Head& h) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return base::fail(kBadReply);
  std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
  if (sameText(name, "content-length")) {
    auto n = number<uint64_t>(value);
    if (!n || (h.length && *h.length != *n)) return base::fail(kBadReply);
    h.length = n;
  } else if (sameText(name, "transfer-encoding")) {
    bool unused = false;
    h.encoded = true;
    h.chunked = sameText(lastItem(value, "chunked", unused), "chunked");
  } else if (sameText(name, "connection")) {
    (void)lastItem(value, "close", h.close);
  }
  return {};
}

base::Result<Head> readHead(Reader& r) {
  Head h;
  size_t size = 0;
  for (bool first = true;; first = false) {
    auto line = r.line();
    if (!line) return std::unexpected(line.error());
    if ((size += line->size()) > kMaxHead) return base::fail(kBadReply);
    if (line->empty() && !first) return h;
    auto st = first ? readStatus(*line, h) : readField(*line, h);
    if (!st) return std::unexpected(st.error());
  }
}

base::Status skipChunks(Reader& r) {
  for (;;) {
    auto line = r.line();
    if (!line) return std::unexpected(line.error());
    std::string_view sizeText = trim(std::string_view(*line).substr(0, line->find(';')));
    auto size = sizeText.size() <= 15 ? number<uint64_t>(sizeText, 16) : std::nullopt;
    if (!size) return base::fail(kBadReply);
    if (*size == 0) break;
    if (auto st = r.skip(*size); !st) return st;
    auto end = r.line();
    if (!end) return std::unexpected(end.error());
    if (!end->empty()) return base::fail(kBadReply);
  }
  for (;;) {  // trailer fields up to an empty line
    auto line = r.line();
    if (!line) return std::unexpected(line.error());
    if (line->empty()) return {};
  }
}

// Reads the body past; `keep` tells whether the connection can carry another request.
base::Status skipBody(Reader& r, const Head& h, bool& keep) {
  keep = h.http11 && !h.close;
  if (h.status < 200 || h.status == 204 || h.status == 304) return {};
  if (h.encoded && h.chunked) return skipChunks(r);
  if (!h.encoded && h.length) return r.skip(*h.length);
  keep = false;  // the body ends with the connection
  return r.skipToEnd();
}

}  // namespace

base::Result<CheckUrl> parseCheckUrl(std::string_view url) {
  if (std::ranges::any_of(url, [](char c) { return c <= ' ' || c == 0x7f; }))
    return base::fail(badUrl("недопустимый символ"));
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size() || !sameText(url.substr(0, scheme.size()), scheme))
    return base::fail(badUrl("нужен адрес http://"));
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find('#'));
  size_t pathAt = std::min(rest.find('/'), rest.find('?'));
  std::string_view authority = rest.substr(0, pathAt);
  if (authority.find('@') != std::string_view::npos)
    return base::fail(badUrl("имя пользователя не допускается"));
  CheckUrl out;
  if (auto st = readAuthority(authority, out); !st) return std::unexpected(st.error());
  std::string_view target = pathAt == std::string_view::npos ? "" : rest.substr(pathAt);
  out.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return out;
}

Deadline::Deadline(const Sleeper& sleep, std::chrono::milliseconds limit, std::stop_token stop)
    : onStop_(stop, [this] { expire(); }), timer_([this, sleep, limit](std::stop_token done) {
        if (sleep(done, limit)) expire();
      }) {}

bool Deadline::track(base::Stream* conn) {
  std::lock_guard lock(mu_);
  conn_ = expired_ ? nullptr : conn;
  return !expired_;
}

void Deadline::expire() {
  std::lock_guard lock(mu_);
  expired_ = true;
  // Under the lock: whoever swaps the connection out waits until it is closed, not destroyed.
  if (conn_) conn_->close();
}

base::Status CheckClient::get(Deadline& deadline) {
  bool kept = conn_ != nullptr;
  for (;;) {
    if (!conn_) {
      if (auto st = connect(deadline); !st) return st;
    } else if (!deadline.track(conn_.get())) {
      drop();
      return base::fail(kTimedOut);
    }
    bool anyReply = false, keep = false;
    auto st = exchange(anyReply, keep);
    bool inTime = deadline.track(nullptr);  // from here on the timer leaves the connection be
    if (st && keep && inTime) return st;
    drop();
    // A kept connection that ends before any reply was most likely closed by the server while
    // idle: that says nothing about the channel, so ask once more on a new one.
    if (st || !kept || anyReply) return st;
    kept = false;
  }
}

base::Status CheckClient::exchange(bool& anyReply, bool& keep) {
  std::string host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
  if (url_.port != 80) host += ":" + std::to_string(url_.port);
  std::string request = "GET " + url_.target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  if (auto st = conn_->write({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
      !st)
    return st;

  Reader reader(*conn_);
  base::Result<Head> head = readHead(reader);
  // 1xx replies are interim: the real one follows (101 would switch protocols; never asked for)
  while (head && head->status < 200 && head->status != 101) head = readHead(reader);
  anyReply = reader.gotAny();
  if (!head) return std::unexpected(head.error());

  auto body = skipBody(reader, *head, keep);
  keep = keep && body && reader.drained();
  return {};
}

base::Status CheckClient::connect(Deadline& deadline) {
  if (!deadline.track(nullptr)) return base::fail(kTimedOut);
  auto conn = dial_("tcp:" + endpointText(url_.host, std::to_string(url_.port)));
  if (!conn) return std::unexpected(conn.error());
  if (!deadline.track(conn->get())) {
    (*conn)->close();
    return base::fail(kTimedOut);
  }
  conn_ = std::move(*conn);
  return {};
}

void CheckClient::drop() {
  if (conn_) conn_->close();
  conn_.reset();
}

}  // namespace tunnel
