/*
 * Tests Bridge against a real pipe served by ipc::TestServer and a fake service manager.
 * ScriptedService records every request and answers from a replaceable function. FakeManager
 * counts connects, start requests and running queries; it can fail at each step of startService,
 * or start the scripted server from its start request. The tests check both what the operations
 * return and the message they leave in the slot.
 */
#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ipc/test_server.h"
#include "tests/support/private_root.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

class BridgeTest : public testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // Outside Windows the tests need tests::privateRoot(); when it fails they are skipped with
    // kNeedsRoot's message.
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
#endif
  }
};

// A service that answers each command from a table and remembers the commands it got.
struct ScriptedService {
  // The handler holds it while recording, and the tests hold it while reading cmds and reqs.
  std::mutex m;
  std::vector<std::string> cmds;
  std::vector<ipc::Request> reqs;
  // The default answer is an empty Response, which on, for example, takes as success.
  std::function<ipc::Response(const ipc::Request&)> answer = [](const ipc::Request&) {
    return ipc::Response{};
  };

  std::unique_ptr<ipc::TestServer> start() {
    auto server = ipc::TestServer::serving([this](const ipc::Request& req) {
      std::lock_guard lock(m);
      cmds.push_back(req.command);
      reqs.push_back(req);
      return answer(req);
    });
    EXPECT_TRUE(server) << server.error().text();
    // A failed start is recorded as a test failure and returns nullptr.
    return server ? std::move(*server) : nullptr;
  }
};

// A service manager whose service "starts" by running `onStart`.
struct FakeManager {
  enum class Mode { unavailable, notInstalled, cannotOpen, works };
  Mode mode = Mode::works;
  bool runs = true;  // what the manager reports after the start request
  std::function<void()> onStart = [] {};
  std::atomic<int> connects{0}, starts{0}, queries{0};

  ConnectManager connector() {
    // The lambda holds this, so the FakeManager must outlive every Bridge that is given the
    // connector.
    return [this]() -> base::Result<std::unique_ptr<platform::ServiceManager>> {
      ++connects;
      // unavailable fails before any manager exists, which the bridge reports as
      // kMsgManagerUnavailable.
      if (mode == Mode::unavailable) return base::fail("нет доступа", base::kErrAccessDenied);
      return std::make_unique<Manager>(*this);
    };
  }

  struct Service final : platform::ServiceHandle {
    explicit Service(FakeManager& f) : f(f) {}
    base::Status start() override {
      ++f.starts;
      // Running onStart inside start lets a test bring the server up exactly when the bridge asks
      // for the start.
      f.onStart();
      return {};
    }
    base::Result<bool> running() override {
      ++f.queries;
      return f.runs;
    }
    FakeManager& f;
  };
  struct Manager final : platform::ServiceManager {
    explicit Manager(FakeManager& f) : f(f) {}
    base::Result<std::unique_ptr<platform::ServiceHandle>> openService(
        std::string_view name) override {
      if (name != "veltrano") return base::fail("не та служба");
      if (f.mode == Mode::notInstalled) return base::fail("нет", base::kErrServiceDoesNotExist);
      // Any failure other than kErrServiceDoesNotExist becomes kMsgStopped in startService.
      if (f.mode == Mode::cannotOpen) return base::fail("отказано", base::kErrAccessDenied);
      return std::make_unique<Service>(f);
    }
    FakeManager& f;
  };
};

// This plan is 3 attempts, 1 ms apart, at 200 ms per probe, so a failed start costs at most about
// 0.6 s.
constexpr StartPlan kQuick{3, 1ms, 200ms};

TEST_F(BridgeTest, ExportsReadTheServicesAnswers) {
  ScriptedService svc;
  svc.answer = [](const ipc::Request& req) -> ipc::Response {
    if (req.command == "up" && req.conf == "bad") return {.error = "конфигурация: нет ключа"};
    if (req.command == "status") return {.stats = "", .lastError = "рукопожатие не удалось"};
    if (req.command == "update") return {.error = kUnknownCommand};
    if (req.command == "upstate") return {.updateState = "get 0.25"};
    return {};
  };
  auto server = svc.start();
  ASSERT_TRUE(server);
  FakeManager fake;
  Bridge bridge(fake.connector(), kQuick);

  // The service's error text goes straight into the slot.
  EXPECT_EQ(bridge.on("bad", "", ""), -1);
  EXPECT_EQ(bridge.error(), "конфигурация: нет ключа");
  EXPECT_EQ(bridge.get(), "");  // down: the last error moves into the slot
  EXPECT_EQ(bridge.error(), "рукопожатие не удалось");
  EXPECT_EQ(bridge.update(), 1);  // an older service: the slot stays
  EXPECT_EQ(bridge.error(), "рукопожатие не удалось");
  EXPECT_EQ(bridge.updateState(), "get 0.25");
  bridge.off();
  EXPECT_EQ(bridge.on("good", "51820", R"({"hint":"fb"})"), 0);
  EXPECT_EQ(bridge.error(), "");       // only a successful connect empties the slot
  // The test server listens from the start, so no call ever meets a missing pipe.
  EXPECT_EQ(fake.connects.load(), 0);  // a listening service is never started

  std::lock_guard lock(svc.m);
  // The order shows that each operation sends exactly one request and that off sends down.
  EXPECT_EQ(svc.cmds,
            (std::vector<std::string>{"up", "status", "update", "upstate", "down", "up"}));
  EXPECT_EQ(svc.reqs.back().ports, "51820");
  EXPECT_EQ(svc.reqs.back().fallback, R"({"hint":"fb"})");
}

TEST_F(BridgeTest, StatisticsLeaveTheSlotAlone) {
  ScriptedService svc;
  svc.answer = [](const ipc::Request& req) -> ipc::Response {
    // The statistics are not empty, so lastError must not replace the update's error.
    if (req.command == "status") return {.stats = "rx=1", .lastError = "старая ошибка"};
    return {.error = "занято"};
  };
  auto server = svc.start();
  ASSERT_TRUE(server);
  FakeManager fake;
  Bridge bridge(fake.connector(), kQuick);
  EXPECT_EQ(bridge.update(), -1);
  EXPECT_EQ(bridge.error(), "занято");
  EXPECT_EQ(bridge.get(), "rx=1");
  EXPECT_EQ(bridge.error(), "занято");
}

TEST_F(BridgeTest, StartFailuresLeaveTheirMessage) {
  using Mode = FakeManager::Mode;
  struct Case {
    Mode mode;
    bool runs;
    const char* want;
  } cases[] = {
      {Mode::unavailable, true, kMsgManagerUnavailable},
      {Mode::notInstalled, true, kMsgNotInstalled},
      {Mode::cannotOpen, true, kMsgStopped},
      {Mode::works, false, kMsgDoesNotStart},  // never reported running
      {Mode::works, true, kMsgDoesNotStart},   // "running" but nothing answers
  };
  // A fresh FakeManager and Bridge for each case keep counters and the slot from leaking between
  // cases.
  for (const auto& c : cases) {
    FakeManager fake;
    fake.mode = c.mode;
    fake.runs = c.runs;
    Bridge bridge(fake.connector(), kQuick);
    EXPECT_EQ(bridge.on("conf", "", ""), -1);
    EXPECT_EQ(bridge.error(), c.want);
    // In both works cases the start is requested once and every attempt queries running; with runs
    // true, each probe still finds no pipe.
    if (c.mode == Mode::works) {
      EXPECT_EQ(fake.starts.load(), 1);
      EXPECT_EQ(fake.queries.load(), kQuick.attempts);
    }
  }
}

TEST_F(BridgeTest, EveryExportStartsAMissingService) {
  FakeManager fake;
  fake.mode = FakeManager::Mode::notInstalled;
  Bridge bridge(fake.connector(), kQuick);
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"off", [&] { bridge.off(); }},
      {"get", [&] { EXPECT_EQ(bridge.get(), ""); }},
      {"update", [&] { EXPECT_EQ(bridge.update(), -1); }},
      {"updateState", [&] { EXPECT_EQ(bridge.updateState(), ""); }},
  };
  for (const auto& c : cases) {
    // No server listens, so each operation meets a missing pipe, connects once and stops at the
    // not-installed message.
    int before = fake.connects;
    c.run();
    EXPECT_EQ(fake.connects.load(), before + 1) << c.name;
    EXPECT_EQ(bridge.error(), kMsgNotInstalled) << c.name;
  }
}

TEST_F(BridgeTest, StartedServiceIsProbedThenAskedOnce) {
  ScriptedService svc;
  std::unique_ptr<ipc::TestServer> server;
  FakeManager fake;
  fake.onStart = [&] { server = svc.start(); };
  Bridge bridge(fake.connector(), kQuick);

  EXPECT_EQ(bridge.on("conf", "", ""), 0);
  EXPECT_EQ(fake.starts.load(), 1);
  std::lock_guard lock(svc.m);
  // status is startService's probe, and up then goes through once, on the retried call.
  EXPECT_EQ(svc.cmds, (std::vector<std::string>{"status", "up"}));
}

TEST_F(BridgeTest, ServiceThatAnswersBadlyIsNotRestarted) {
  // Closes every connection without answering: the pipe exists, so nothing is started.
  auto server = ipc::TestServer::start([](std::unique_ptr<platform::PipeConn>) {});
  ASSERT_TRUE(server);
  FakeManager fake;
  Bridge bridge(fake.connector(), kQuick);
  // The failed exchange leaves kMsgNoAnswer rather than any start message.
  EXPECT_EQ(bridge.get(), "");
  EXPECT_EQ(bridge.error(), kMsgNoAnswer);
  EXPECT_EQ(fake.connects.load(), 0);
}

TEST_F(BridgeTest, RepeatedExchangeAfterTheStartCanStillFail) {
  ScriptedService svc;
  svc.answer = [](const ipc::Request& req) -> ipc::Response {
    if (req.command == "up") throw std::runtime_error("сбой");  // closes without an answer
    return {};
  };
  std::unique_ptr<ipc::TestServer> server;
  FakeManager fake;
  fake.onStart = [&] { server = svc.start(); };
  Bridge bridge(fake.connector(), kQuick);
  // The start succeeds through the status probe, but the retried up gets no answer, so the
  // no-answer message is what remains.
  EXPECT_EQ(bridge.on("conf", "", ""), -1);
  EXPECT_EQ(bridge.error(), kMsgNoAnswer);
}

}  // namespace
}  // namespace bridge
