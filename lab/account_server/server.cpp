/*
 * Runs the account-server emulator: one httplib server per listen address, all sharing one Model
 * and one list of failure scenarios. Each request under /vb/ first consults the scenarios, which
 * may replace the answer, delay it, or leave it alone. Otherwise the request becomes a Call, is
 * answered by the Model and is sent back as JSON. start binds every address before any listener
 * thread runs and then waits until each loop is running. The destructor wakes sleeping scenarios
 * before it stops the servers and joins the threads.
 */
#include "lab/account_server/server.h"

#include <httplib.h>

#include <chrono>

#include "base/stop.h"

namespace lab {
namespace {

// Splits at the last colon, so the host may itself contain colons. "localhost:8080" gives
// ("localhost", 8080), while ":80" and "host" fail. "h:80x" also fails because stoi did not
// consume the whole port text.
base::Result<std::pair<std::string, int>> hostPort(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return base::fail("адрес вида host:port: " + text);
  try {
    size_t used = 0;
    int port = std::stoi(text.substr(colon + 1), &used);
    // Throwing here sends every bad port, whether non-numeric or out of range, through the one
    // catch below with the same message.
    if (used != text.size() - colon - 1 || port < 0 || port > 65535) throw std::out_of_range("");
    return std::pair{text.substr(0, colon), port};
  } catch (const std::exception&) {
    return base::fail("неверный порт: " + text);
  }
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

}  // namespace

// Starts from the Scenario defaults and overrides only the members present; a member of the wrong
// JSON type throws and is reported as a failure. A string body is kept as it is, and any other
// body is serialized.
base::Result<Scenario> parseScenario(const Json& j) {
  if (!j.is_object()) return base::fail("сценарий: нужен объект JSON");
  Scenario s;
  try {
    s.path = j.value("path", s.path);
    s.port = j.value("port", s.port);
    s.kind = j.value("kind", s.kind);
    s.status = j.value("status", s.status);
    s.delayMs = j.value("delayMs", s.delayMs);
    s.times = j.value("times", s.times);
    if (j.contains("body"))
      s.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  } catch (const Json::exception& e) {
    return base::fail(std::string("сценарий: ") + e.what());
  }
  if (s.kind != "hang" && s.kind != "slow" && s.kind != "status" && s.kind != "garbage")
    return base::fail("сценарий: kind = hang, slow, status или garbage");
  // The status range is enforced even for kinds that never send it.
  if (s.status < 100 || s.status > 599) return base::fail("сценарий: status 100..599");
  return s;
}

base::Result<std::unique_ptr<AccountServer>> AccountServer::start(std::vector<std::string> listen,
                                                                  Offer offer,
                                                                  const base::Clock& clock) {
  if (listen.empty()) return base::fail("нужен хотя бы один адрес");
  std::unique_ptr<AccountServer> self(new AccountServer(std::move(offer), clock));
  for (const std::string& entry : listen) {
    auto where = hostPort(entry);
    // A bad address or a failed bind ends start with an error before any listener thread has been
    // started.
    if (!where) return base::fail(where.error());
    auto http = std::make_unique<httplib::Server>();
    self->route(*http);
    // Port 0 lets httplib choose a free port and return it. Otherwise a successful bind maps to
    // the requested port and a failure to -1, and the check below catches both.
    int port = where->second == 0
                   ? http->bind_to_any_port(where->first)
                   : (http->bind_to_port(where->first, where->second) ? where->second : -1);
    if (port <= 0) return base::fail("не удалось занять " + entry);
    self->ports_.push_back(port);
    self->servers_.push_back(std::move(http));
  }
  // Loops start only after every address is bound, so a failing bind never leaves a server partly
  // serving.
  for (auto& http : self->servers_)
    self->threads_.emplace_back([server = http.get()] { server->listen_after_bind(); });
  // stop() is only heard by a server whose loop already runs.
  for (auto& http : self->servers_)
    while (!http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return self;
}

AccountServer::AccountServer(Offer offer, const base::Clock& clock)
    : model_(std::move(offer), clock) {}

// The stop is requested first so that hanging scenarios return. Then each server stops, and
// clearing the jthreads joins every listener thread.
AccountServer::~AccountServer() {
  stop_.request_stop();  // ends scenarios that hold a request
  for (auto& http : servers_) http->stop();
  threads_.clear();
}

void AccountServer::addScenario(Scenario s) {
  std::lock_guard lock(mu_);
  scenarios_.push_back(std::move(s));
}

void AccountServer::clearScenarios() {
  std::lock_guard lock(mu_);
  scenarios_.clear();
}

// The first scenario matching both path and port wins, in insertion order. A copy is returned so
// the caller can play it without holding the lock.
std::optional<Scenario> AccountServer::takeScenario(const std::string& path, int port) {
  std::lock_guard lock(mu_);
  for (auto it = scenarios_.begin(); it != scenarios_.end(); ++it) {
    if (!pathMatches(it->path, path) || (it->port != 0 && it->port != port)) continue;
    Scenario s = *it;
    // Only a positive count is used up; times 1 is erased after this request, while -1 or 0 stays
    // until cleared.
    if (it->times > 0 && --it->times == 0) scenarios_.erase(it);
    return s;
  }
  return std::nullopt;
}

void AccountServer::play(const Scenario& s, httplib::Response& res) {
  if (s.kind == "hang") {
    // Returns early once the destructor requests a stop, so shutdown does not wait out delayMs.
    base::sleepFor(stop_.get_token(), std::chrono::milliseconds(s.delayMs));
    res.status = 504;  // the client has given up long ago
    return;
  }
  if (s.kind == "garbage") {
    res.status = 200;
    res.set_content("<html>\xff\xfe not json", "text/html");
    return;
  }
  // "status" scenarios reach this point; "slow" never arrives here because product handles it
  // itself.
  res.status = s.status;
  res.set_content(s.body, "application/json");
}

void AccountServer::product(const httplib::Request& req, httplib::Response& res) {
  // A slow scenario only delays and then falls through to the Model's normal answer, while every
  // other kind answers in place of the Model.
  if (auto s = takeScenario(req.path, req.local_port)) {
    if (s->kind != "slow") return play(*s, res);
    base::sleepFor(stop_.get_token(), std::chrono::milliseconds(s->delayMs));
  }
  Call call{req.method, req.path, req.get_header_value("x-session"), req.body};
  for (const auto& [key, value] : req.params) call.query.emplace(key, value);
  // The link base always uses the http scheme, with whatever Host header the client sent.
  call.base = "http://" + req.get_header_value("Host");
  call.remote = req.remote_addr;
  Reply reply = model_.handle(call);
  res.status = reply.status;
  res.set_content(reply.body.dump(), "application/json");
}

void AccountServer::route(httplib::Server& http) {
  auto product = [this](const httplib::Request& req, httplib::Response& res) {
    this->product(req, res);
  };
  // Only paths under /vb/ reach the scenarios and the Model; the control paths are registered
  // separately by routeControl.
  http.Get(R"(/vb/.*)", product);
  http.Post(R"(/vb/.*)", product);
  routeControl(http);
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Fills only empty bodies, so a reply that already carries JSON keeps it, while an unmatched
    // path gets a JSON error.
    if (res.body.empty()) res.set_content(Json{{"error", "Не найдено"}}.dump(), "application/json");
  });
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(Json{{"error", "Внутренняя ошибка"}}.dump(), "application/json");
      });
  // Logs only method, path and status. log_ is atomic, so setLogging can flip it while listener
  // threads serve.
  http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (!log_) return;
    std::printf("account_server: %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    std::fflush(stdout);
  });
}

}  // namespace lab
