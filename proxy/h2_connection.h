// One HTTP/2 client connection with prior knowledge over a stream (our REALITY session), carrying
// many requests at once. A reader thread hands what arrives to nghttp2 and a writer thread sends
// what nghttp2 has queued; flows read and write their own requests from their own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/stream.h"

struct nghttp2_session;

namespace proxy {

struct H2Header {
  std::string name;  // lower case; pseudo-headers first
  std::string value;
  bool operator==(const H2Header&) const = default;
};
using H2Headers = std::vector<H2Header>;

struct H2Response {
  int status = 0;
  H2Headers headers;  // without :status
};

struct H2StreamState;
class H2Connection;

// One request: writes are its body, reads the response's body. An end of the request body goes
// out as END_STREAM; close() resets a request still open.
class H2Stream final : public base::Stream {
 public:
  H2Stream(std::shared_ptr<H2Connection> connection, std::shared_ptr<H2StreamState> state);
  ~H2Stream() override { close(); }

  // Blocks until the response's final headers came; fails when the request ended first.
  base::Result<H2Response> response();
  base::Result<size_t> read(std::span<uint8_t> buf) override;
  base::Status write(std::span<const uint8_t> data) override;
  void shutdownWrite() override;
  void close() override;

 private:
  std::shared_ptr<H2Connection> connection_;
  std::shared_ptr<H2StreamState> state_;
};

struct H2Limits {
  // New requests go on another connection once this one carried so many or lived so long.
  uint32_t maxRequests = 600;
  std::chrono::seconds maxAge{1800};
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  // Sends the preface and our settings and starts the connection's threads.
  static base::Result<std::shared_ptr<H2Connection>> open(std::unique_ptr<base::Stream> conn,
                                                          H2Limits limits = {});
  ~H2Connection();
  H2Connection(const H2Connection&) = delete;
  H2Connection& operator=(const H2Connection&) = delete;

  // Sends the request's headers (no END_STREAM); the body follows through the stream.
  base::Result<std::unique_ptr<H2Stream>> request(const H2Headers& headers);
  // Waits for the server's settings: it speaks HTTP/2.
  base::Status awaitSettings(std::chrono::milliseconds timeout);
  // Alive, not told to go away, below the server's stream limit and our own limits.
  bool accepting();
  // Ends the connection and every request on it. Idempotent.
  void close();

  // Every stream may take this much of the response before the reader consumes it, the
  // connection as a whole this much: large, so the windows never cap throughput.
  static constexpr int32_t kStreamWindow = 4 << 20;
  static constexpr int32_t kConnectionWindow = 1 << 30;
  // A request's body waits for the writer thread beyond this much.
  static constexpr size_t kSendBuffer = 256 << 10;
  // A silent server is asked for a PING after this long, and given up after as long again.
  static constexpr std::chrono::seconds kPingAfter{45};
  static constexpr std::chrono::seconds kPingTimeout{15};

 private:
  friend class H2Stream;
  friend struct H2Callbacks;
  H2Connection(std::unique_ptr<base::Stream> conn, H2Limits limits);

  base::Status start();
  void readLoop();
  void writeLoop();
  // Under mu_: marks the connection dead, ends every request with `why`, unblocks both threads.
  void fail(base::Error why);
  // Under mu_: the writer thread has something new to send.
  void wake() { wake_.notify_one(); }

  // The streams' calls, under mu_ inside.
  base::Result<H2Response> response(H2StreamState& s);
  base::Result<size_t> read(H2StreamState& s, std::span<uint8_t> buf);
  base::Status write(H2StreamState& s, std::span<const uint8_t> data);
  void shutdownWrite(H2StreamState& s);
  void close(H2StreamState& s);

  const std::unique_ptr<base::Stream> conn_;
  const H2Limits limits_;
  const std::chrono::steady_clock::time_point openedAt_ = std::chrono::steady_clock::now();

  std::mutex mu_;  // guards everything below and every H2StreamState
  std::condition_variable wake_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<H2StreamState>> streams_;  // open in nghttp2
  uint32_t requests_ = 0;
  bool dead_ = false;
  bool goaway_ = false;
  bool settings_ = false;  // the server's settings came
  std::chrono::steady_clock::time_point lastHeard_ = openedAt_;
  bool pinged_ = false;
  std::condition_variable settingsCame_;

  std::thread reader_;
  std::thread writer_;
};

}  // namespace proxy
