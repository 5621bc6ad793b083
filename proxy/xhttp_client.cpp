#include "proxy/xhttp_client.h"

#include <utility>

namespace proxy {
namespace {

constexpr std::chrono::seconds kSettingsWait{10};

// A request's body and its response's body as one stream; the answer's status is checked before
// the first byte of the downlink is handed on.
class XhttpStream final : public base::Stream {
 public:
  explicit XhttpStream(std::unique_ptr<H2Stream> request) : request_(std::move(request)) {}

  base::Result<size_t> read(std::span<uint8_t> buf) override {
    if (!answered_) {
      auto response = request_->response();
      if (!response) return std::unexpected(response.error());
      if (auto st = checkXhttpResponse(*response); !st) return std::unexpected(st.error());
      answered_ = true;
    }
    return request_->read(buf);
  }
  base::Status write(std::span<const uint8_t> data) override { return request_->write(data); }
  void shutdownWrite() override { request_->shutdownWrite(); }
  void close() override { request_->close(); }

 private:
  std::unique_ptr<H2Stream> request_;
  bool answered_ = false;  // the reader's thread only
};

}  // namespace

XhttpClient::XhttpClient(XhttpDialer dial, std::string host, std::string_view path, Random random)
    : dial_(std::move(dial)),
      host_(std::move(host)),
      path_(normalizeXhttpPath(path)),
      random_(std::move(random)) {}

base::Result<std::shared_ptr<H2Connection>> XhttpClient::connection() {
  std::shared_ptr<H2Connection> retired;  // ends outside the lock: its threads are joined
  std::lock_guard lock(mu_);
  if (closed_) return base::fail("XHTTP: прокси-ядро закрыто");
  if (current_ && current_->accepting()) return current_;
  auto conn = dial_();
  if (!conn) return std::unexpected(conn.error());
  // Retired after a varying count and age, so connections do not all end alike.
  H2Limits limits{.maxRequests = 600 + random_(301),
                  .maxAge = std::chrono::seconds(1800 + random_(1201))};
  auto opened = H2Connection::open(std::move(*conn), limits);
  if (!opened) return std::unexpected(opened.error());
  retired = std::exchange(current_, std::move(*opened));
  return current_;
}

base::Result<std::unique_ptr<base::Stream>> XhttpClient::open() {
  auto conn = connection();
  if (!conn) return std::unexpected(conn.error());
  H2Headers headers;
  {
    std::lock_guard lock(mu_);  // random_ is not for two threads at once
    headers = streamOneRequest(host_, path_, chromeMajorVersion(std::chrono::system_clock::now()),
                               random_);
  }
  auto request = (*conn)->request(headers);
  if (!request) return std::unexpected(request.error());
  return std::unique_ptr<base::Stream>(std::make_unique<XhttpStream>(std::move(*request)));
}

base::Status XhttpClient::check() {
  auto conn = connection();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->awaitSettings(kSettingsWait);
}

void XhttpClient::close() {
  std::shared_ptr<H2Connection> last;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    last = std::move(current_);
  }
  if (last) last->close();
}

}  // namespace proxy
