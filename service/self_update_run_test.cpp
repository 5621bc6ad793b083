// The real korvid asked for `update` through its channel, against the lab's update server on the
// address the build names, inside the test's own network namespace (so that address is ours) and
// its private /run and /var/lib. The installer is the lab's stand-in, which notes its starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "ipc/ipc.h"
#include "ipc/test_server.h"
#include "lab/update_server/update_server.h"
#include "platform/net/scoped_netns_linux.h"
#include "tests/support/child_process_linux.h"
#include "tests/support/private_root.h"

namespace service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kUpdateDir = "/var/lib/veltrano/update";
const std::string kStarted =
    "start\n/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n/FROMKORVID=1\n";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string upstate() {
  auto got = ipc::call({.command = "upstate"}, 2s);
  return got ? got->updateState : "(no answer: " + got.error().text() + ")";
}

class SelfUpdateRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
    std::smatch m;
    const std::string base = UPDATE_BASE;
    if (!std::regex_match(base, m, std::regex(R"(http://127\.0\.0\.1:(\d+))")))
      GTEST_SKIP() << "the build's update server " << base << " is not on loopback";
    ASSERT_TRUE(netns_.ok());
    // A few hundred KiB, so a download has pieces; the padding is a comment of the script.
    installer_ = readFile(STAND_IN_INSTALLER) + "# " + std::string(400 * 1024, '-') + "\n";
    auto started = lab::UpdateServer::start("127.0.0.1:" + m[1].str(), installer_, "1.1.25", 10030);
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
    original_ = {{"build", 10030},
                 {"size", installer_.size()},
                 {"sha256", server_->release()["sha256"]},
                 {"url", base + "/app/veltrano-setup.exe"}};
    fs::remove(record_);
    startKorvid();
  }
  void TearDown() override {
    korvid_.reset();
    fs::remove(record_);
  }

  void startKorvid() {
    korvid_.reset();
    korvid_ = std::make_unique<tests::Child>(
        std::vector<std::string>{KORVID_BINARY, "run"}, "/dev/null",
        std::vector<std::string>{"VELTRANO_INSTALLER_RECORD=" + record_.string()});
    auto status = ipc::statusWhenServing();
    ASSERT_TRUE(status) << status.error().text();
  }
  // Asks for an update and follows its status to the end; every distinct text on the way.
  std::vector<std::string> update(std::function<void()> duringDownload = {}) {
    EXPECT_TRUE(ipc::call({.command = "update"}, 2s));
    std::vector<std::string> seen;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms)) {
      std::string now = upstate();
      if (seen.empty() || seen.back() != now) {
        seen.push_back(now);
        if (now.starts_with("get 0.") && duringDownload) std::exchange(duringDownload, {})();
      }
      if (now == "run" || now.starts_with("err: ")) break;
    }
    return seen;
  }
  std::string waitForRecord() {
    for (int i = 0; i < 500 && !fs::exists(record_); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // a second start would have written by now
    return readFile(record_);
  }

  platform::testing::ScopedNetns netns_;
  std::string installer_;
  std::unique_ptr<lab::UpdateServer> server_;
  base::Json original_;
  fs::path record_ = fs::temp_directory_path() / ("installer." + std::to_string(::getpid()));
  std::unique_ptr<tests::Child> korvid_;
};

TEST_F(SelfUpdateRun, DownloadsRunsTheInstallerOnceAndTheRestartTakesTheMarker) {
  server_->setFault({.kind = "slow"});
  std::vector<std::string> seen = update([] { ASSERT_TRUE(ipc::call({.command = "update"}, 2s)); });
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "get 0");
  EXPECT_EQ(seen.back(), "run");
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].starts_with("get ") && seen[i].size() == 8) << seen[i];
    if (i > 1) {
      EXPECT_GT(seen[i], seen[i - 1]);
    }
  }
  EXPECT_EQ(waitForRecord(), kStarted);  // started once, with exactly its five arguments
  EXPECT_EQ(server_->ranges().size(), 1u);
  EXPECT_EQ(readFile(kUpdateDir / "veltrano-setup.exe"), installer_);
  EXPECT_EQ(readFile(kUpdateDir / "relaunch"), "0");  // the test runs as root: no user session

  // The service's next start takes the marker and keeps the folder for the relaunch task.
  startKorvid();
  EXPECT_FALSE(fs::exists(kUpdateDir / "relaunch"));
  EXPECT_TRUE(fs::exists(kUpdateDir));
  EXPECT_EQ(upstate(), "");
}

TEST_F(SelfUpdateRun, EachFailureEndsInItsTextWithThePartialFileDeleted) {
  const std::string base = UPDATE_BASE;
  const std::string checks = "err: описание обновления не прошло проверку";
  const std::string corrupt = "err: файл повреждён при загрузке, попробуйте ещё раз";
  struct Case {
    const char* name;
    base::Json amend;
    lab::UpdateServer::Fault fault;
    std::string status;
  };
  const Case cases[] = {
      {"own build", {{"build", 10029}}, {}, "err: уже стоит последняя версия"},
      {"older build", {{"build", 10028}}, {}, "err: уже стоит последняя версия"},
      {"not a description", {{"build", "10030"}}, {}, "err: сервер обновлений ответил непонятно"},
      {"other host",
       {{"url", std::regex_replace(base, std::regex("127.0.0.1"), "127.0.0.2") +
                    "/app/veltrano-setup.exe"}},
       {},
       checks},
      {"hash of 63", {{"sha256", std::string(63, 'a')}}, {}, checks},
      {"hash of 65", {{"sha256", std::string(65, 'a')}}, {}, checks},
      {"size 0", {{"size", 0}}, {}, checks},
      {"size 314572801", {{"size", 314572801}}, {}, checks},
      {"size exactly 314572800", {{"size", 314572800}}, {}, corrupt},
      {"body longer than size", {{"size", 1000}}, {}, "err: файл обновления больше заявленного"},
      {"truncated body", {}, {.kind = "cut"}, "err: загрузка оборвалась, попробуйте ещё раз"},
      {"wrong hash", {{"sha256", std::string(64, 'a')}}, {}, corrupt},
      {"status 404", {}, {.kind = "status", .status = 404}, "err: сервер обновлений ответил 404"},
      // read up to 64 KiB only, so the object never closes
      {"description over 64 KiB",
       {{"pad", std::string(70000, 'x')}},
       {},
       "err: сервер обновлений ответил непонятно"},
  };
  for (const auto& c : cases) {
    server_->amend(original_);
    server_->amend(c.amend);
    server_->setFault(c.fault);
    std::vector<std::string> seen = update();
    EXPECT_EQ(seen.back(), c.status) << c.name;
    EXPECT_FALSE(fs::exists(kUpdateDir / "veltrano-setup.exe")) << c.name;
    EXPECT_FALSE(fs::exists(kUpdateDir / "relaunch")) << c.name;
  }
  EXPECT_FALSE(fs::exists(record_));  // no installer was started
}

}  // namespace
}  // namespace service
