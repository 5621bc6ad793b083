// The lab's update server: the release description /app/latest.json and the installer it names,
// with resumable downloads and the failures a test switches on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace httplib {
class Server;
}

namespace lab {

using base::Json;

class UpdateServer {
 public:
  // How the installer download misbehaves, for the next `times` downloads (-1: until changed).
  struct Fault {
    std::string kind;  // "": none; "norange": answers 200 with the whole file to a range
                       // request; "cut": breaks off after half the asked bytes; "status";
                       // "slow": sends the file in small pieces with pauses between them;
                       // "empty": answers a range with 206 and no bytes; "stall": sends half
                       // the asked bytes, then nothing for half a minute before it breaks off
    int status = 404;
    int times = -1;
    int after = 0;  // downloads served right before the fault starts
  };

  // Serves `installer` as /app/veltrano-setup.exe, described as `version` and `build`.
  static base::Result<std::unique_ptr<UpdateServer>> start(const std::string& listen,
                                                           std::string installer,
                                                           const std::string& version,
                                                           int64_t build);
  ~UpdateServer();

  int port() const { return port_; }
  // Members that replace those of the "windows" entry ("pct", a wrong "sha256", ...).
  void amend(const Json& members);
  // The "windows" entry as it stands, without the "url" the server adds when none was set.
  Json release() const;
  void setFault(Fault fault);
  // Range headers the installer requests carried, in order ("" for none), for tests.
  std::vector<std::string> ranges() const;

 private:
  UpdateServer() = default;
  void route();
  Json latest(const std::string& base) const;
  // A stalled body's silence, cut short when the server stops.
  void holdStalled() const;

  std::unique_ptr<httplib::Server> http_;
  std::jthread thread_;
  int port_ = 0;
  std::string installer_;
  mutable std::mutex mu_;
  Json release_;
  Fault fault_;
  std::vector<std::string> ranges_;
  std::atomic<bool> stopping_ = false;
};

}  // namespace lab
