#include "tunnel/check_reply.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "tunnel/text.h"

namespace tunnel {
namespace {

constexpr const char* kBadReply = "неверный ответ сервера проверки связи";
constexpr size_t kMaxLine = 8 * 1024;   // a reply's head lines are far shorter
constexpr size_t kMaxHead = 64 * 1024;  // and so is the whole head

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
    item = trimSpace(list.substr(0, comma));
    has = has || sameText(item, token);
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return item;
}

base::Status readField(std::string_view line, Head& h) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return base::fail(kBadReply);
  std::string_view name = line.substr(0, colon), value = trimSpace(line.substr(colon + 1));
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
    std::string_view sizeText = trimSpace(std::string_view(*line).substr(0, line->find(';')));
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
  keep = h.http11 && !h.close && h.status != 101;
  if (h.status < 200 || h.status == 204 || h.status == 304) return {};
  if (h.encoded && h.chunked) return skipChunks(r);
  if (!h.encoded && h.length) return r.skip(*h.length);
  keep = false;  // the body ends with the connection
  return r.skipToEnd();
}

}  // namespace

base::Status readReply(base::Stream& conn, bool& anyByte, bool& keep) {
  Reader reader(conn);
  base::Result<Head> head = readHead(reader);
  // 1xx replies are interim: the real one follows (101 would switch protocols; never asked for)
  while (head && head->status < 200 && head->status != 101) head = readHead(reader);
  anyByte = reader.gotAny();
  keep = false;
  if (!head) return std::unexpected(head.error());
  auto body = skipBody(reader, *head, keep);
  keep = keep && body && reader.drained();
  return {};
}

}  // namespace tunnel
