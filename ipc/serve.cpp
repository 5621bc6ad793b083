// The server half: one request in, one response out, then close.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/log.h"
#include "ipc/ipc.h"

namespace ipc {
namespace {

constexpr size_t kReadChunk = 4096;

// The bytes up to and including the first line feed, read through a limit of kMaxRequest
// bytes. Nothing when the input ends, fails or times out first, or the limit comes first.
std::optional<std::string> readRequestLine(platform::PipeConn& conn) {
  std::string line;
  std::array<char, kReadChunk> buf;
  size_t total = 0;
  while (total < kMaxRequest) {
    size_t want = std::min(buf.size(), kMaxRequest - total);
    auto n = conn.read(std::span(buf.data(), want));
    if (!n || *n == 0) return std::nullopt;
    std::string_view got(buf.data(), *n);
    total += *n;
    if (auto lf = got.find('\n'); lf != std::string_view::npos) {
      line.append(got.substr(0, lf + 1));
      return line;
    }
    line.append(got);
  }
  return std::nullopt;
}

void serveOne(platform::PipeConn& conn, const Handler& handler,
              std::chrono::milliseconds deadline) {
  conn.setDeadline(std::chrono::steady_clock::now() + deadline);
  auto line = readRequestLine(conn);
  if (!line) return;
  auto req = decodeRequest(*line);
  if (!req) return;
  req->pid = clientPid(conn);
  Response resp = handler(*req);
  // The client may be gone already; nothing is left to tell it.
  (void)conn.write(encodeResponse(resp) + "\n");
}

}  // namespace

void serve(platform::PipeConn& conn, const Handler& handler, std::chrono::milliseconds deadline) {
  try {
    serveOne(conn, handler, deadline);
  } catch (...) {
    // A fault while handling ends this connection only; the service keeps running.
    base::logException("канал службы: сбой при обработке запроса");
  }
}

uint32_t clientPid(platform::PipeConn& conn) {
  return conn.peerPid();
}

}  // namespace ipc
