// The proxy core: one instance carries the flows of its TUN adapter to the entry server.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"
#include "proxy/core_config.h"

namespace proxy {

class Instance {
 public:
  virtual ~Instance() = default;
  // Checks that the entry server answers as ours, opens (or creates) the adapter and starts
  // carrying its traffic.
  virtual base::Status start() = 0;
  // Stops every flow and thread and closes the adapter. Idempotent.
  virtual void close() = 0;
  // A connection through the running instance to `destination`, written "tcp:host:port"
  // (host an IP literal or a name the entry server resolves; IPv6 in brackets).
  virtual base::Result<std::unique_ptr<base::Stream>> dial(std::string_view destination) = 0;
};

}  // namespace proxy
