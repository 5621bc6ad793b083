// Feeds arbitrary bytes to the request decoder and to the server's line framing.
#include <cstddef>
#include <cstdint>

#include "ipc/ipc.h"
#include "platform/pipe/memory_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (auto req = ipc::decodeRequest(input)) {
    // What decodes must encode and decode to the same record.
    auto again = ipc::decodeRequest(ipc::encodeRequest(*req));
    if (!again || again->command != req->command || again->fallback != req->fallback)
      __builtin_trap();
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
