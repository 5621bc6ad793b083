// One VLESS connection as a stream: the request header goes out with the first write, the
// response header is taken off the first reads.
#pragma once

#include <memory>
#include <vector>

#include "base/stream.h"
#include "proxy/vless_header.h"

namespace proxy {

// The text of a connection the server closed before it answered: it refused the user, the flow
// or the command, or could not reach the destination.
inline constexpr const char* kVlessRefused =
    "сервер закрыл соединение, не ответив на запрос VLESS: он не принял пользователя, поток или "
    "команду, или не достучался до назначения";

class VlessStream : public base::Stream {
 public:
  VlessStream(std::unique_ptr<base::Stream> conn, std::vector<uint8_t> requestHeader);

  // Keeps nothing of what it read beyond the caller's buffer, so a layer above may go around it
  // to the connection once the response header is through.
  base::Result<size_t> read(std::span<uint8_t> buf) override;
  // An empty write sends the request header alone if it has not gone yet.
  base::Status write(std::span<const uint8_t> data) override;
  void shutdownWrite() override { conn_->shutdownWrite(); }
  void close() override { conn_->close(); }

  base::Stream& connection() { return *conn_; }

 private:
  std::unique_ptr<base::Stream> conn_;
  std::vector<uint8_t> requestHeader_;  // emptied once sent
  ResponseReader response_;
};

}  // namespace proxy
