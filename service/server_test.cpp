/*
 * Drives Server in two ways. handle() is called directly against FakeEngine, FakeClock and a
 * recording SelfUpdate, covering the state-file and fallback-window rules, fault answers and which
 * commands wait for the tunnel lock. serve() runs over the real service pipe and is skipped
 * without a private root; it covers restore at start, a stop during an up and many silent clients.
 * The engine records its calls as texts such as "up c 443", which each test compares.
 */
#include "service/server.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <fstream>
#include <future>
#include <optional>

#include "base/log.h"
#include "ipc/test_server.h"
#include "platform/pipe/pipe.h"
#include "service/fake_engine.h"
#include "service/state.h"
#include "service/test_dir.h"
#include "tests/support/private_root.h"

namespace service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

constexpr int64_t kNow = 1'700'000'000;  // the fake clock's time
// 6 × 3600 = 21 600 s, the same length as kFallbackWindowSeconds.
constexpr int64_t kWindow = 6 * 3600;

class RecordingUpdate final : public SelfUpdate {
 public:
  void startUpdate(uint32_t pid) override { pids.push_back(pid); }
  // A fixed progress text, so the upstate answer can be recognised as coming from this recorder.
  std::string updateState() override { return "get 0.42"; }
  void relaunch() override { ++relaunches; }
  std::vector<uint32_t> pids;
  int relaunches = 0;
};

class ServerTest : public ::testing::Test {
 protected:
  // An interval of 1 h is far longer than any test, so the guard's periodic pass does not come
  // around during one; a 1 ms accept retry keeps a loop that is stopping quick.
  ServerDeps deps(Listen listen = {}) {
    return {.engine = engine_,
            .update = update_,
            .clock = clock_,
            .statePath = path_,
            .listen = std::move(listen),
            .guardInterval = 1h,
            .acceptRetry = 1ms};
  }
  std::string fileText() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  base::FakeClock clock_;
  testing::FakeEngine engine_{clock_};
  RecordingUpdate update_;
  testing::TestDir dir_;
  // Members are initialised in declaration order, so dir_ exists before path_ is built from it.
  const fs::path path_ = dir_.path() / "state.json";
};

ipc::Request up(std::string conf, std::string fb = "", std::string ports = "443") {
  return {.command = "up",
          .conf = std::move(conf),
          .ports = std::move(ports),
          .fallback = std::move(fb)};
}

// Positional State fields are want, conf, ports, fallback, fallbackUntil and fallbackAlt. With the
// same conf and fallback, the saved window and path are kept and the ports come from the request.
// A hint sets kNow + 21 600 only when the kept end is before kNow: kNow - 1 is replaced, kNow + 5
// is kept.
TEST_F(ServerTest, UpAndDownKeepOrResetTheFallbackWindow) {
  const std::string hint = R"({"hint":"fb"})";
  struct Case {
    const char* name;
    std::optional<State> saved;
    ipc::Request req;
    State after;
    Calls calls;
  } cases[] = {
      {"first up", {}, up("c", "{}"), {true, "c", "443", "{}"}, {"up c 443"}},
      {"same configuration keeps the open window and the path",
       State{false, "c", "1", "{}", kNow + 60, true},
       up("c", "{}"),
       {true, "c", "443", "{}", kNow + 60, true},
       {"upFallback c {}"}},
      {"another configuration resets the window",
       State{true, "old", "443", "{}", kNow + 60, true},
       up("c", "{}"),
       {true, "c", "443", "{}"},
       {"up c 443"}},
      {"another fallback description resets the window",
       State{true, "c", "443", "{}", kNow + 60, true},
       up("c", R"({"x":1})"),
       {true, "c", "443", R"({"x":1})"},
       {"up c 443"}},
      {"a hint opens a new window once the kept one has passed",
       State{true, "c", "443", hint, kNow - 1},
       up("c", hint),
       {true, "c", "443", hint, kNow + kWindow},
       {"upFallback c " + hint}},
      {"a hint keeps a window that is still open",
       State{true, "c", "443", hint, kNow + 5},
       up("c", hint),
       {true, "c", "443", hint, kNow + 5},
       {"upFallback c " + hint}},
      {"a hint with another configuration opens a window from now",
       State{true, "old", "443", hint, kNow + 5},
       up("c", hint),
       {true, "c", "443", hint, kNow + kWindow},
       {"upFallback c " + hint}},
      {"down keeps everything but the wish",
       State{true, "c", "443", "{}", kNow + 60, true},
       {.command = "down"},
       {false, "c", "443", "{}", kNow + 60, true},
       {"down"}},
      {"down with no tunnel and no file still saves the wish",
       {},
       {.command = "down"},
       {},
       {"down"}},
  };
  // The file is removed before each case. A down with no file loads the zero state, clears want,
  // which is already false, and saves it, which matches the empty expected State.
  for (const auto& c : cases) {
    fs::remove(path_);
    if (c.saved) save(path_, *c.saved);
    Server server(deps());
    EXPECT_EQ(server.handle(c.req).error, "") << c.name;
    EXPECT_TRUE(fs::exists(path_)) << c.name;
    EXPECT_EQ(load(path_), c.after) << c.name;
    EXPECT_EQ(engine_.takeCalls(), c.calls) << c.name;
  }
}

TEST_F(ServerTest, FailedUpAnswersTheEngineErrorAndLeavesTheFileAsItWas) {
  Server server(deps());
  // Both up paths fail. With no saved want, the failed up is followed by a down, and nothing is
  // saved because save comes only after a successful connect.
  engine_.upFails = engine_.upFBFails = true;
  EXPECT_EQ(server.handle(up("c")).error, "сбой подключения");
  EXPECT_FALSE(fs::exists(path_));
  // no tunnel is wanted: the failed attempt lifts any blocking rules
  EXPECT_EQ(engine_.takeCalls(), (Calls{"up c 443", "down"}));

  // This time a tunnel is wanted, so no down follows the failure; only the last engine call is
  // checked.
  save(path_, {true, "old", "1", R"({"hint":"fb"})", kNow + 60, true});
  const std::string before = fileText();
  EXPECT_EQ(server.handle(up("new", R"({"hint":"fb"})")).error, "сбой подключения");
  EXPECT_EQ(fileText(), before);
  // a tunnel is still wanted: the replaced tunnel's kill switch keeps blocking
  EXPECT_EQ(engine_.takeCalls().back(), "up new 443");
}

TEST_F(ServerTest, AFaultInsideTheServiceIsAnsweredInRussianAndLogged) {
  std::vector<std::string> logged;
  base::setLogSink([&](std::string_view line) { logged.emplace_back(line); });
  Server server(deps());
  engine_.upThrows = true;
  EXPECT_EQ(server.handle(up("c")).error, "сбой службы: внутренняя ошибка");
  base::setLogSink(nullptr);
  // fault() logs one line made of the command and the exception's what() text.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "сбой службы в команде \"up\": engine exploded");
  EXPECT_EQ(server.handle({.command = "status"}).error, "") << "the service goes on";
}

TEST_F(ServerTest, ReadingCommandsAnswerWhileAnUpHoldsTheTunnelLock) {
  Server server(deps());
  engine_.setStats("rx_bytes=1\n");
  // hold makes the engine's up block until release, and waitEntered returns once the up is inside
  // the engine, holding tunnelLock_. status, update and upstate are answered before the lock is
  // taken, so they return while it is held.
  engine_.hold();
  auto pending = std::async(std::launch::async, [&] { return server.handle(up("c")); });
  engine_.waitEntered();

  ipc::Response status = server.handle({.command = "status"});
  EXPECT_EQ(status.stats, "rx_bytes=1\n");
  EXPECT_EQ(server.handle({.command = "update", .pid = 77}).error, "");
  EXPECT_EQ(update_.pids, std::vector<uint32_t>{77});
  EXPECT_EQ(server.handle({.command = "upstate"}).updateState, "get 0.42");

  // An unknown command waits for the lock like every change does.
  auto unknown = std::async(std::launch::async, [&] { return server.handle({.command = "Up"}); });
  // "Up" does not match "up", so it is unknown; timing out after 50 ms shows it is waiting for the
  // lock.
  EXPECT_EQ(unknown.wait_for(50ms), std::future_status::timeout);
  engine_.release();
  EXPECT_EQ(pending.get().error, "");
  EXPECT_EQ(unknown.get().error, "неизвестная команда");
  EXPECT_EQ(server.handle({.command = "status"}).lastError, "");
}

TEST_F(ServerTest, StatusCarriesTheLastError) {
  Server server(deps());
  engine_.upFails = true;
  server.handle(up("c"));
  ipc::Response status = server.handle({.command = "status"});
  EXPECT_EQ(status.stats, "");
  EXPECT_EQ(status.lastError, "сбой подключения");
}

TEST_F(ServerTest, ServeFailsAtOnceWhenTheListenerCannotBeMade) {
  save(path_, {.want = true, .conf = "c"});
  Server server(deps([] {
    return base::Result<std::unique_ptr<platform::PipeListener>>(base::fail("канал занят"));
  }));
  std::stop_source stop;
  auto served = server.serve(stop.get_token());
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().text(), "канал занят");
  EXPECT_EQ(update_.relaunches, 0);
  EXPECT_EQ(engine_.takeCalls(), Calls{});
}

// The real channel on the product's endpoint, in the test's private /run.
TEST_F(ServerTest, ServeRestoresAnswersAndTakesTheTunnelDownWhenStopped) {
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  // The saved wish makes restore at start call "up c 443", so the loop below waits until the
  // engine's mode is no longer none.
  save(path_, {.want = true, .conf = "c", .ports = "443"});
  Server server(deps(servicePipe()));
  std::stop_source stop;
  auto served = std::async(std::launch::async, [&] { return server.serve(stop.get_token()); });

  base::Result<ipc::Response> status = base::fail("");
  for (int i = 0; i < 200; ++i) {
    status = ipc::call({.command = "status"}, 1s);
    if (status && engine_.mode().kind != tunnel::Kind::none) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(engine_.mode().kind, tunnel::Kind::wireguard);
  EXPECT_EQ(update_.relaunches, 1);

  // Stop during an up: the tunnel goes down only after that up has finished; an up queued
  // behind it is answered at once and never run.
  engine_.hold();
  // The up for "d" is held inside the engine, and the one for "e" is queued behind it on the lock.
  // A stop ends the queued one's wait with the stopping answer, or its call may fail outright;
  // both are accepted.
  auto pending = std::async(std::launch::async, [] { return ipc::call(up("d"), 5s); });
  engine_.waitEntered();
  auto queued = std::async(std::launch::async, [] { return ipc::call(up("e"), 5s); });
  std::this_thread::sleep_for(100ms);  // lets it reach the lock; the check below holds either way
  stop.request_stop();
  auto late = queued.get();  // while the first up is still held
  EXPECT_TRUE(!late || late->error == "служба останавливается");
  // serve is still running because it waits for the held up before its final down.
  EXPECT_EQ(served.wait_for(50ms), std::future_status::timeout);
  engine_.release();
  ASSERT_TRUE(served.get());
  auto answer = pending.get();
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(engine_.takeCalls(), (Calls{"up c 443", "up d 443", "down"}));
  // The up for "d" finished and saved its state; the final down at stop does not touch the file.
  EXPECT_EQ(load(path_).conf, "d");
}

TEST_F(ServerTest, ServeWithNothingToRestoreLiftsWhatAnEarlierRunLeft) {
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  save(path_, {.want = false, .conf = "c"});
  Server server(deps(servicePipe()));
  std::stop_source stop;
  auto served = std::async(std::launch::async, [&] { return server.serve(stop.get_token()); });
  ASSERT_TRUE(ipc::statusWhenServing());
  stop.request_stop();
  ASSERT_TRUE(served.get());
  // One down comes from restore, because nothing is wanted, and one from the end of serve.
  EXPECT_EQ(engine_.takeCalls(), (Calls{"down", "down"}));
}

// Many local clients that connect and say nothing cannot keep others from being answered.
TEST_F(ServerTest, SilentClientsDoNotLockOthersOut) {
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  Server server(deps(servicePipe()));
  std::stop_source stop;
  auto served = std::async(std::launch::async, [&] { return server.serve(stop.get_token()); });
  ASSERT_TRUE(ipc::statusWhenServing());

#ifndef _WIN32
  // both ends of every connection live in this process
  rlimit files{4096, 4096};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
#endif
  std::vector<std::unique_ptr<platform::PipeConn>> silent;
  for (int i = 0; i < 1000; ++i) {
    auto conn = platform::dialPipe(platform::servicePipeName(), 1s);
    ASSERT_TRUE(conn) << i << ": " << conn.error().text();
    silent.push_back(std::move(*conn));
  }
  // the time limit is generous for the sanitizers' sake; the service itself takes about 0.1 s
  auto status = ipc::call({.command = "status"}, 10s);
  EXPECT_TRUE(status) << status.error().text();
  // the oldest silent ones made room: closed, while the newest is still open
  char byte;
  silent.front()->setDeadline(std::chrono::steady_clock::now() + 5s);
  auto oldest = silent.front()->read(std::span(&byte, 1));
  ASSERT_TRUE(oldest) << oldest.error().text();
  // A read of 0 bytes is end of stream: the service closed the oldest connection.
  EXPECT_EQ(*oldest, 0u);
  silent.back()->setDeadline(std::chrono::steady_clock::now() + 100ms);
  EXPECT_FALSE(silent.back()->read(std::span(&byte, 1)));

  stop.request_stop();
  ASSERT_TRUE(served.get());
}

}  // namespace
}  // namespace service
