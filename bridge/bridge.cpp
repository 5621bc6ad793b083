/*
 * Carries out the exports' operations as request-and-answer exchanges with the service over its
 * pipe. Every operation goes through call, which starts the service through the injected manager
 * and StartPlan only when nothing listens, then tries once more. Failures end up as a user message
 * in the ErrorSlot, and error() reads it back.
 */
#include "bridge/bridge.h"

#include <thread>

namespace bridge {
namespace {

using namespace std::chrono_literals;

constexpr auto kOnTimeout = 60s;
constexpr auto kOffTimeout = 20s;
constexpr auto kStatusTimeout = 3s;
constexpr auto kUpdateTimeout = 10s;

}  // namespace

void ErrorSlot::set(std::string text) {
  std::lock_guard lock(m_);
  text_ = std::move(text);
}

std::string ErrorSlot::get() const {
  std::lock_guard lock(m_);
  return text_;
}

Bridge::Bridge(ConnectManager connect, StartPlan plan)
    : connect_(std::move(connect)), plan_(plan) {}

std::optional<ipc::Response> Bridge::call(const ipc::Request& req,
                                          std::chrono::milliseconds timeout) {
  auto resp = ipc::call(req, timeout);
  // Only a missing pipe starts the service; any other failure falls through to the no-answer
  // message.
  if (!resp && resp.error().code() == base::kErrFileNotFound) {
    if (auto started = startService(); !started) {
      // The start's own message replaces the generic no-answer one.
      slot_.set(started.error().text());
      return std::nullopt;
    }
    resp = ipc::call(req, timeout);
  }
  // The cause (time-out, owner check, garbled answer) means nothing to the user.
  if (!resp) {
    slot_.set(kMsgNoAnswer);
    return std::nullopt;
  }
  return *resp;
}

base::Status Bridge::startService() {
  auto manager = connect_();
  if (!manager) return base::fail(kMsgManagerUnavailable);
  auto service = (*manager)->openService(platform::kServiceName);
  if (!service) {
    bool missing = service.error().code() == base::kErrServiceDoesNotExist;
    return base::fail(missing ? kMsgNotInstalled : kMsgStopped);
  }
  // It may be starting or running already; the attempts below tell.
  (void)(*service)->start();
  // With the default plan that is up to 60 checks, 250 ms apart, with each probe waiting up to 1
  // s; no sleep follows the last check.
  for (int attempt = 1; attempt <= plan_.attempts; ++attempt) {
    auto running = (*service)->running();
    if (running && *running && ipc::call({"status"}, plan_.probeTimeout)) return {};
    if (attempt < plan_.attempts) std::this_thread::sleep_for(plan_.interval);
  }
  return base::fail(kMsgDoesNotStart);
}

int Bridge::on(std::string conf, std::string ports, std::string fb) {
  auto resp = call({"up", std::move(conf), std::move(ports), std::move(fb)}, kOnTimeout);
  if (!resp) return -1;
  if (!resp->error.empty()) {
    slot_.set(resp->error);
    return -1;
  }
  // Only a successful up empties the slot.
  slot_.set("");
  return 0;
}

void Bridge::off() {
  (void)call({"down"}, kOffTimeout);
}

std::string Bridge::get() {
  auto resp = call({"status"}, kStatusTimeout);
  if (!resp) return "";
  // Statistics, when present, leave the slot untouched even if the service also reports an old
  // error.
  if (resp->stats.empty() && !resp->lastError.empty()) slot_.set(resp->lastError);
  return resp->stats;
}

int Bridge::update() {
  auto resp = call({"update"}, kUpdateTimeout);
  if (!resp) return -1;
  // A service that does not know the command gives 1 and leaves the slot as it was.
  if (resp->error == kUnknownCommand) return 1;
  if (resp->error.empty()) return 0;
  slot_.set(resp->error);
  return -1;
}

std::string Bridge::updateState() {
  auto resp = call({"upstate"}, kStatusTimeout);
  return resp ? resp->updateState : "";
}

Bridge& processBridge() {
  // It is built with the default manager connector and plan on first use.
  static Bridge bridge;
  return bridge;
}

}  // namespace bridge
