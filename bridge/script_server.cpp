/*
 * A scripted pipe server for the C tests, built on one process-wide Script. scriptStart starts an
 * ipc::TestServer whose handler wraps each connection in RecordingConn, so every byte read is
 * appended to the shared request log before ipc::serve parses it. Each request is then answered by
 * answer from the scripted line for its command. scriptAnswer may change the script while the
 * server runs, and every field except server is read and written under the one mutex.
 */
#include "bridge/script_server.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "ipc/test_server.h"
#include "tests/support/private_root.h"

namespace {

struct Script {
  std::mutex m;
  // nullopt marks a command whose answer is to close the connection without replying.
  std::map<std::string, std::optional<std::string>> answers;
  std::string requests;
  std::unique_ptr<ipc::TestServer> server;
};

Script& script() {
  static Script s;
  return s;
}

// Keeps a copy of everything the client sends.
class RecordingConn final : public platform::PipeConn {
 public:
  explicit RecordingConn(std::unique_ptr<platform::PipeConn> inner) : inner_(std::move(inner)) {}
  base::Result<size_t> read(std::span<char> buf) override {
    auto n = inner_->read(buf);
    if (n && *n > 0) {
      std::lock_guard lock(script().m);
      script().requests.append(buf.data(), *n);
    }
    return n;
  }
  base::Status write(std::string_view data) override { return inner_->write(data); }
  void setDeadline(platform::Deadline d) override { inner_->setDeadline(d); }
  void cancel() override { inner_->cancel(); }
  uint32_t peerPid() override { return inner_->peerPid(); }
  base::Status serverIsSystem() override { return inner_->serverIsSystem(); }

 private:
  std::unique_ptr<platform::PipeConn> inner_;
};

ipc::Response answer(const ipc::Request& req) {
  std::lock_guard lock(script().m);
  auto it = script().answers.find(req.command);
  // A command with no entry gets a default-constructed Response.
  if (it == script().answers.end()) return {};
  if (!it->second) throw std::runtime_error("no answer");  // serve closes without one
  auto resp = ipc::decodeResponse(*it->second);
  if (!resp) throw std::runtime_error("bad script");
  return *resp;
}

}  // namespace

extern "C" {

int scriptPrivateRoot(void) {
#ifdef _WIN32
  return 1;  // every Wine prefix is private
#else
  tests::enterPrivateRoot();
  // Returns 1 only when a private root is in place after entering it.
  return tests::privateRoot() ? 1 : 0;
#endif
}

int scriptStart(void) {
  auto server = ipc::TestServer::start([](std::unique_ptr<platform::PipeConn> conn) {
    RecordingConn recording(std::move(conn));
    ipc::serve(recording, answer);
  });
  if (!server) return -1;
  script().server = std::move(*server);
  return 0;
}

void scriptAnswer(const char* cmd, const char* line) {
  std::lock_guard lock(script().m);
  // operator[] creates the slot on first use, so one call both adds and replaces a command's
  // answer.
  auto& slot = script().answers[cmd];
  if (line)
    slot = line;
  else
    slot.reset();
}

char* scriptRequests(void) {
  std::lock_guard lock(script().m);
  return strdup(script().requests.c_str());
}

void scriptStop(void) {
  script().server.reset();
}

}  // extern "C"
