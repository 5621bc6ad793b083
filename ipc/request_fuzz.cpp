// Feeds arbitrary bytes to the request and response decoders and to the server's line framing.
#include <cstddef>
#include <cstdint>

#include "ipc/ipc.h"
#include "platform/pipe/memory_conn.h"

namespace {

bool same(const ipc::Request& a, const ipc::Request& b) {
  return a.command == b.command && a.conf == b.conf && a.ports == b.ports &&
         a.fallback == b.fallback;
}

bool same(const ipc::Response& a, const ipc::Response& b) {
  return a.error == b.error && a.stats == b.stats && a.lastError == b.lastError &&
         a.updateState == b.updateState;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // What decodes must encode and decode to the same record.
  if (auto req = ipc::decodeRequest(input)) {
    auto again = ipc::decodeRequest(ipc::encodeRequest(*req));
    if (!again || !same(*again, *req)) __builtin_trap();
  }
  if (auto resp = ipc::decodeResponse(input)) {
    auto again = ipc::decodeResponse(ipc::encodeResponse(*resp));
    if (!again || !same(*again, *resp)) __builtin_trap();
  }
  // The first byte picks the read size, so framing is tried across read boundaries.
  size_t chunk = size ? data[0] % 64 + 1 : 1;
  platform::MemoryConn conn(input, chunk);
  auto trace = conn.trace();
  ipc::serve(conn, [](const ipc::Request& r) { return ipc::Response{.stats = r.command}; });
  const std::string& out = trace->written;
  if (!out.empty() && (out.back() != '\n' || !ipc::decodeResponse(out))) __builtin_trap();
  if (!out.empty() && input.find('\n') == std::string::npos) __builtin_trap();
  return 0;
}
