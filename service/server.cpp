#include "service/server.h"

#include <atomic>
#include <exception>

#include "base/stop.h"
#include "service/connect.h"
#include "service/guard.h"
#include "service/state.h"

namespace service {
namespace {

constexpr std::string_view kFallbackHint = "\"hint\":\"fb\"";

// One task per open connection. Finished tasks are cleared as new ones come; the rest are
// joined when the set goes, so no exchange outlives the server it talks to.
class ConnectionTasks {
 public:
  template <class F>
  void start(F work) {
    std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({done, std::jthread([work = std::move(work), done]() mutable {
                        work();
                        done->store(true);
                      })});
  }

 private:
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Task> tasks_;
};

}  // namespace

Listen servicePipe() {
  return [] { return platform::listenPipe(platform::servicePipeName()); };
}

Server::Server(ServerDeps deps) : deps_(std::move(deps)) {}

base::Status Server::serve(std::stop_token stop) {
  auto listening = deps_.listen();
  if (!listening) return base::fail(listening.error());
  std::unique_ptr<platform::PipeListener> listener = std::move(*listening);
  // Closing the listener is what ends a pending accept.
  base::OnStop closer(stop, [&listener] { listener->close(); });

  deps_.update.relaunch();
  std::jthread restoreTask([this] { restore(); });
  Guard guard(deps_.engine, deps_.clock, tunnelLock_, deps_.statePath);
  std::jthread guardTask([&guard, &stop, this] { guard.run(stop, deps_.guardInterval); });

  {
    ConnectionTasks connections;
    for (;;) {
      auto conn = listener->accept();
      if (conn) {
        connections.start([this, c = std::move(*conn)]() mutable {
          ipc::serve(std::move(c), [this](const ipc::Request& req) { return handle(req); });
        });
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
  return {};
}

void Server::restore() {
  try {
    std::lock_guard lock(tunnelLock_);
    State state = load(deps_.statePath);
    if (state.want && !state.conf.empty()) (void)connect(deps_.engine, state, deps_.clock.now());
  } catch (...) {
    // A fault in the restore leaves the guard to bring the tunnel back.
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
    if (req.command == "up") return up(req);
    if (req.command == "down") return down();
    // An unknown word is answered under the tunnel lock, in turn with the changes before it.
    std::lock_guard lock(tunnelLock_);
    return {.error = "неизвестная команда"};
  } catch (const std::exception& e) {
    return {.error = std::string("сбой службы: ") + e.what()};
  } catch (...) {
    return {.error = "сбой службы"};
  }
}

ipc::Response Server::up(const ipc::Request& req) {
  std::lock_guard lock(tunnelLock_);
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
  if (auto st = connect(deps_.engine, next, now); !st) return {.error = st.error().text()};
  save(deps_.statePath, next);
  return {};
}

ipc::Response Server::down() {
  std::lock_guard lock(tunnelLock_);
  deps_.engine.down();
  State state = load(deps_.statePath);
  state.want = false;
  save(deps_.statePath, state);
  return {};
}

}  // namespace service
