// What the exports do, on a bridge whose service manager and start timings a test can replace.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/ipc.h"
#include "platform/service/control.h"
#include "platform/service/service_name.h"

namespace bridge {

using ConnectManager = std::function<base::Result<std::unique_ptr<platform::ServiceManager>>()>;

// How long startService waits for the service to answer: attempts × (interval + probe).
struct StartPlan {
  int attempts = 60;
  std::chrono::milliseconds interval{250};
  std::chrono::milliseconds probeTimeout{1000};
};

// The message for the user; only ever replaced, never cleared by reading.
class ErrorSlot {
 public:
  void set(std::string text);
  std::string get() const;

 private:
  mutable std::mutex m_;  // every export may run on any thread
  std::string text_;
};

class Bridge {
 public:
  explicit Bridge(ConnectManager connect = platform::connectServiceManager, StartPlan plan = {});

  int on(std::string conf, std::string ports, std::string fb);
  void off();
  std::string get();
  int update();
  std::string updateState();
  std::string error() const { return slot_.get(); }
  // For the exports' own last resort when something unexpected escapes.
  void setError(std::string text) { slot_.set(std::move(text)); }

  // One exchange, starting the service first when nothing listens on its pipe.
  std::optional<ipc::Response> call(const ipc::Request& req, std::chrono::milliseconds timeout);
  // Starts the service and waits until it answers a status request.
  base::Status startService();

 private:
  ConnectManager connect_;
  StartPlan plan_;
  ErrorSlot slot_;
};

// The bridge of this process, behind the C exports.
Bridge& processBridge();

inline constexpr const char* kMsgManagerUnavailable =
    "Служба veltrano недоступна. Перезагрузите компьютер";
inline constexpr const char* kMsgNotInstalled =
    "Служба veltrano не установлена. Установите приложение заново";
inline constexpr const char* kMsgStopped = "Служба veltrano остановлена. Перезагрузите компьютер";
inline constexpr const char* kMsgDoesNotStart =
    "Служба veltrano не запускается. Перезагрузите компьютер";
inline constexpr const char* kMsgNoAnswer =
    "Служба veltrano не отвечает. Перезагрузите компьютер, если не поможет, переустановите "
    "приложение";
inline constexpr const char* kUnknownCommand = "неизвестная команда";

}  // namespace bridge
