/*
 * Accepts local TCP connections and carries each one through the proxy core's outbound to one
 * fixed destination. start builds a core config from the fallback description, then creates the
 * outbound and a loopback listener, then an acceptor thread. For each accepted connection the
 * acceptor starts a thread running carry, which opens the remote stream and relays until one side
 * ends. Each stream is recorded in open_ under mu_, so stop can close them and unblock relays
 * before joining the threads.
 */
#include "bench/fallback_throughput/core_forwarder.h"

#include "proxy/instance.h"
#include "proxy/relay.h"
#include "tunnel/fallback.h"

namespace bench {

CoreForwarder::~CoreForwarder() {
  // Stopping here means no acceptor or flow thread outlives the object it captures.
  stop();
}

base::Status CoreForwarder::start(std::string_view fallbackDescription,
                                  std::string_view destination) {
  auto fallback = tunnel::parseFallback(fallbackDescription);
  if (!fallback) return std::unexpected(fallback.error());
  auto config = tunnel::coreConfig("veltrano-tcp", 1400, *fallback);
  if (!config) return std::unexpected(config.error());
  auto outbound = proxy::Outbound::create(config->outbound, proxy::platformInstanceDeps().outbound);
  if (!outbound) return std::unexpected(outbound.error());
  auto to = proxy::parseDestination(destination);
  if (!to) return std::unexpected(to.error());
  auto listener = platform::listenTcp(platform::parseEndpoint("127.0.0.1:0").value());
  if (!listener) return std::unexpected(listener.error());
  // Members are set only after every step succeeded. After a failed start, listener_ stays empty
  // and stop does nothing.
  outbound_.emplace(std::move(*outbound));
  destination_ = *to;
  listener_ = std::move(*listener);
  acceptor_ = std::thread([this] {
    // The loop ends when accept fails, as it does once stop closes the listener.
    while (auto accepted = listener_->accept()) {
      std::shared_ptr<base::Stream> local = std::move(*accepted);
      std::lock_guard lock(mu_);
      open_.push_back(local);
      flows_.emplace_back([this, local] { carry(local); });
    }
  });
  return {};
}

void CoreForwarder::carry(std::shared_ptr<base::Stream> local) {
  auto remote = outbound_->openTcp(destination_);
  // When the remote cannot be opened, the local connection is closed, so its client sees the end
  // at once.
  if (!remote) return local->close();
  std::shared_ptr<base::Stream> far = std::move(*remote);
  {
    std::lock_guard lock(mu_);
    open_.push_back(far);
  }
  proxy::relay(*local, *far);
  // Both ends are closed once relay returns, whichever side ended first.
  local->close();
  far->close();
}

void CoreForwarder::stop() {
  // listener_ is reset at the end, so a second stop, or one before start, returns here.
  if (!listener_) return;
  listener_->close();
  // The acceptor is joined before the swap, so no flow thread can be added to flows_ afterwards.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> flows;
  {
    std::lock_guard lock(mu_);
    for (auto& stream : open_) stream->close();
    flows.swap(flows_);
  }
  for (std::thread& t : flows) t.join();
  // open_ is cleared only after every flow thread has been joined.
  open_.clear();
  listener_.reset();
}

}  // namespace bench
