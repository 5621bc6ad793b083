// The client half: one complete exchange with the service.
#include <array>

#include "ipc/ipc.h"

namespace ipc {
namespace {

// Up to and including the first line feed; the server is trusted, so there is no size limit.
base::Result<std::string> readResponseLine(platform::PipeConn& conn) {
  std::string line;
  std::array<char, 4096> buf;
  for (;;) {
    auto n = conn.read(buf);
    if (!n) return base::fail(n.error());
    if (*n == 0) return base::fail("канал службы: соединение закрыто без ответа");
    std::string_view got(buf.data(), *n);
    if (auto lf = got.find('\n'); lf != std::string_view::npos) {
      line.append(got.substr(0, lf + 1));
      return line;
    }
    line.append(got);
  }
}

}  // namespace

base::Result<Response> call(const Request& req, std::chrono::milliseconds timeout) {
  auto conn = platform::dialPipe(platform::servicePipeName(), timeout);
  if (!conn) return base::fail(conn.error());
  // Nothing is written to a pipe that the system does not own.
  if (auto owner = serverIsSystem(**conn); !owner) return base::fail(owner.error());
  (*conn)->setDeadline(std::chrono::steady_clock::now() + timeout);
  if (auto sent = (*conn)->write(encodeRequest(req) + "\n"); !sent) return base::fail(sent.error());
  auto line = readResponseLine(**conn);
  if (!line) return base::fail(line.error());
  return decodeResponse(*line);
}

base::Status serverIsSystem(platform::PipeConn& conn) {
  return conn.serverIsSystem();
}

}  // namespace ipc
