// The account-server emulator over HTTP: the product's paths, the failure scenarios a test
// switches on, and the lab's own control paths under /lab/ (kept apart from the product's).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "lab/account_server/model.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace lab {

// One failure the server plays instead of answering, for the next `times` matching requests
// (-1: until cleared).
struct Scenario {
  std::string path = "*";  // a product path, "*" for all, or a prefix ending in "*"
  int port = 0;            // only requests arriving at this local port; 0 = any listener
  std::string kind;        // "hang": no answer for delayMs; "slow": the usual answer after
                           // delayMs; "status": answer status + body; "garbage": 200 with a
                           // body that is not JSON
  int status = 500;
  std::string body = "{}";
  int delayMs = 30000;
  int times = -1;
};
base::Result<Scenario> parseScenario(const Json& j);

class AccountServer {
 public:
  // Binds every "host:port" (port 0: any free one) and starts serving.
  static base::Result<std::unique_ptr<AccountServer>> start(std::vector<std::string> listen,
                                                            Offer offer, const base::Clock& clock);
  ~AccountServer();

  // The bound ports, in the order of `listen`.
  std::vector<int> ports() const { return ports_; }
  Model& model() { return model_; }
  void addScenario(Scenario s);
  void clearScenarios();
  // One line per request on standard output (never a header or a body: they carry secrets).
  void setLogging(bool on) { log_ = on; }

 private:
  AccountServer(Offer offer, const base::Clock& clock);
  void route(httplib::Server& http);
  void routeControl(httplib::Server& http);
  // The scenario that takes this request, if any (its count is used up here).
  std::optional<Scenario> takeScenario(const std::string& path, int port);
  void play(const Scenario& s, httplib::Response& res);
  void product(const httplib::Request& req, httplib::Response& res);

  Model model_;
  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<int> ports_;
  std::mutex mu_;
  std::vector<Scenario> scenarios_;
  std::stop_source stop_;
  std::atomic<bool> log_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace lab
