// A small HTTP/2 server for the client's tests, on one end of a memory pipe: it answers every
// request at once, sends the request's body back as the answer's body and ends the answer when
// the body ends. It notes what it saw.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "proxy/h2_connection.h"

namespace proxy::testing {

struct H2TestServerOptions {
  int status = 200;
  // The answer ends after its first data with a reset with NO_ERROR, the way Go's server ends a
  // request whose body is still open.
  bool endEarly = false;
};

class H2TestServer {
 public:
  struct Request {
    H2Headers headers;
    size_t bodyBytes = 0;
    bool bodyEnded = false;    // END_STREAM came
    uint32_t resetCode = ~0u;  // the client's RST_STREAM, if any
  };

  explicit H2TestServer(std::unique_ptr<base::Stream> wire, H2TestServerOptions options = {});
  ~H2TestServer();

  // What it saw so far, in the order the requests came.
  std::vector<Request> requests();
  // Ends the connection from the server's side.
  void hangUp() { wire_->close(); }

  struct Stream;

 private:
  void run();

  std::unique_ptr<base::Stream> wire_;
  H2TestServerOptions options_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::thread thread_;
};

}  // namespace proxy::testing
