// XHTTP in stream-one mode over HTTP/2: every connection of the VLESS outbound is one request on
// a shared HTTP/2 connection, whose body carries the uplink and whose response the downlink.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/stream.h"
#include "proxy/h2_connection.h"
#include "proxy/vision_frame.h"
#include "proxy/xhttp_request.h"

namespace proxy {

// A connection to the server on which HTTP/2 can start (TCP and the REALITY handshake).
using XhttpDialer = std::function<base::Result<std::unique_ptr<base::Stream>>()>;

class XhttpClient {
 public:
  // `host` names the server in the requests; `path` is the configured one.
  XhttpClient(XhttpDialer dial, std::string host, std::string_view path,
              Random random = systemRandom());
  ~XhttpClient() { close(); }

  // A new request. Its answer is checked at the first read, so the first data goes out without
  // waiting for it.
  base::Result<std::unique_ptr<base::Stream>> open();
  // Makes sure a connection is up and the server speaks HTTP/2 on it.
  base::Status check();
  // Ends the current connection; later opens fail.
  void close();

 private:
  // The current connection, or a new one when it takes no more requests.
  base::Result<std::shared_ptr<H2Connection>> connection();

  const XhttpDialer dial_;
  const std::string host_;
  const XhttpPath path_;
  const Random random_;
  // Guards the members below and random_; one dial at a time, so a burst of flows shares the
  // connection it makes.
  std::mutex mu_;
  std::shared_ptr<H2Connection> current_;
  bool closed_ = false;
};

}  // namespace proxy
