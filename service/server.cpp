#include "service/server.h"

#include <exception>
#include <new>

#include "base/log.h"
#include "base/stop.h"
#include "service/connect.h"
#include "service/connections.h"
#include "service/guard.h"
#include "service/state.h"

namespace service {
namespace {

constexpr std::string_view kFallbackHint = "\"hint\":\"fb\"";
constexpr const char* kStopping = "служба останавливается";

// The answer to a fault nothing else caught: a Russian text for the user, the details for the log.
ipc::Response fault(const ipc::Request& req, std::string_view detail, std::string text) {
  base::log("сбой службы в команде \"" + req.command + "\": " + std::string(detail));
  return {.error = std::move(text)};
}

}  // namespace

Listen servicePipe() {
  return [] { return platform::listenPipe(platform::servicePipeName()); };
}

Server::Server(ServerDeps deps) : deps_(std::move(deps)) {}

base::Status Server::serve(std::stop_token stop) {
  auto listening = deps_.listen();
  if (!listening) return base::fail(listening.error());
  stop_ = stop;
  std::unique_ptr<platform::PipeListener> listener = std::move(*listening);
  // Closing the listener is what ends a pending accept.
  base::OnStop closer(stop, [&listener] { listener->close(); });

  deps_.update.relaunch();
  std::jthread restoreTask([this] { restore(); });
  Guard guard(deps_.engine, deps_.clock, tunnelLock_, deps_.statePath);
  std::jthread guardTask([&guard, &stop, this] { guard.run(stop, deps_.guardInterval); });

  {
    Connections connections;
    for (;;) {
      auto conn = listener->accept();
      if (conn) {
        bool started = connections.start(
            std::move(*conn),
            [this](platform::PipeConn& c, const std::function<void()>& answering) {
              ipc::serve(c, [&](const ipc::Request& req) {
                answering();
                return handle(req);
              });
            });
        if (!started) base::log("канал службы: все соединения заняты, новое закрыто");
        continue;
      }
      if (stop.stop_requested()) break;
      base::sleepFor(stop, deps_.acceptRetry);
    }
  }
  guardTask.join();
  restoreTask.join();
  // Last change of the run: the tasks that could race it have ended.
  std::lock_guard lock(tunnelLock_);
  deps_.engine.down();
  base::log("служба остановлена, туннель закрыт");
  return {};
}

void Server::restore() {
  try {
    std::lock_guard lock(tunnelLock_);
    State state = load(deps_.statePath);
    if (!state.want || state.conf.empty()) {
      // Nothing to restore: whatever blocking rules a run that died left go.
      deps_.engine.down();
      return;
    }
    auto st = connect(deps_.engine, state, deps_.clock.now());
    base::log(st ? std::string("туннель восстановлен после запуска")
                 : "туннель не восстановлен после запуска: " + st.error().text());
  } catch (...) {
    base::logException("сбой при восстановлении туннеля");  // the guard brings the tunnel back
  }
}

ipc::Response Server::handle(const ipc::Request& req) {
  try {
    if (req.command == "status")
      return {.stats = deps_.engine.stats(), .lastError = deps_.engine.lastError()};
    if (req.command == "update") {
      deps_.update.startUpdate(req.pid);
      return {};
    }
    if (req.command == "upstate") return {.updateState = deps_.update.updateState()};
    // Changes, and an unknown word, are answered under the tunnel lock in the order they came; a
    // stop cancels those still waiting for it.
    if (!tunnelLock_.lock(stop_)) return {.error = kStopping};
    std::lock_guard lock(tunnelLock_, std::adopt_lock);
    if (req.command == "up") return up(req);
    if (req.command == "down") return down();
    return {.error = "неизвестная команда"};
  } catch (const std::bad_alloc&) {
    return fault(req, "нет памяти", "сбой службы: не хватает памяти");
  } catch (const std::exception& e) {
    return fault(req, e.what(), "сбой службы: внутренняя ошибка");
  } catch (...) {
    return fault(req, "исключение неизвестного типа", "сбой службы: внутренняя ошибка");
  }
}

ipc::Response Server::up(const ipc::Request& req) {
  // The fallback window survives a repeated connect of the same access; a new access starts
  // over on WireGuard.
  const State saved = load(deps_.statePath);
  State next{.want = true, .conf = req.conf, .ports = req.ports, .fallback = req.fallback};
  if (req.conf == saved.conf && req.fallback == saved.fallback) {
    next.fallbackUntil = saved.fallbackUntil;
    next.fallbackAlt = saved.fallbackAlt;
  }
  const base::TimePoint now = deps_.clock.now();
  const int64_t nowUnix = base::unixSeconds(now);
  if (req.fallback.find(kFallbackHint) != std::string::npos && next.fallbackUntil < nowUnix) {
    next.fallbackUntil = nowUnix + kFallbackWindowSeconds;
  }
  if (auto st = connect(deps_.engine, next, now); !st) {
    base::log("подключение по команде клиента не удалось: " + st.error().text());
    // The kill switch of a replaced tunnel holds while a tunnel is still wanted.
    if (!saved.want) deps_.engine.down();
    return {.error = st.error().text()};
  }
  save(deps_.statePath, next);
  base::log("туннель поднят по команде клиента");
  return {};
}

ipc::Response Server::down() {
  deps_.engine.down();
  base::log("туннель закрыт по команде клиента");
  State state = load(deps_.statePath);
  state.want = false;
  save(deps_.statePath, state);
  return {};
}

}  // namespace service
