// The self-update against the lab's update server on loopback, with the platform's process and
// session calls replaced by recorders and the relaunch's waits by a recorder that returns at once.
#include "service/self_update_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/json.h"
#include "lab/update_server/update_server.h"

namespace service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SelfUpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    // 1 << 20 is 1 048 576 bytes, each below 251 and varying along the file, so a download that is
    // cut short or that puts bytes in the wrong order fails the content comparison at the end of
    // the first test.
    for (int i = 0; i < (1 << 20); ++i) installer_ += static_cast<char>(i * 7 % 251);
    // Port 0 lets the system pick a free port, which base() reads back. The release it publishes
    // has build 10030, one above the ownBuild of 10029 that deps() reports.
    auto started = lab::UpdateServer::start("127.0.0.1:0", installer_, "1.2.0", 10030);
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // sessionOf maps pid 42 to session 7 and every other pid to 0. The seams run on the update's own
  // task, so each one takes mu_ before it touches the recorders the test body reads.
  SelfUpdateDeps deps() {
    return {.base = base(),
            .ownBuild = "10029",
            .dataDir = root_ / "veltrano",
            .sessionOf = [](uint32_t pid) { return pid == 42 ? 7u : 0u; },
            .startInstaller =
                [this](const fs::path& program, const std::vector<std::string>& args) {
                  std::lock_guard lock(mu_);
                  if (installerFault_) throw std::runtime_error("boom");
                  // The program file is read at the moment of the call, so the recorded content is
                  // what was on disk when the installer was started.
                  installs_.push_back({program, args, readFile(program)});
                  return installerStarts_ ? base::Status() : base::fail("нет");
                },
            .launchIn =
                [this](uint32_t session, const fs::path& program) {
                  std::lock_guard lock(mu_);
                  launches_.push_back({session, program});
                  // Post-decrement: with launchFailures_ = 2 the first two calls see 2 and 1 and
                  // fail, and the third sees 0 and succeeds. Below zero every later call succeeds.
                  return launchFailures_-- > 0 ? base::fail("никто не вошёл") : base::Status();
                },
            .programPath = [this] { return base::Result<fs::path>(root_ / "bin" / "korvid"); },
            .sleep =
                [this](std::stop_token stop, std::chrono::milliseconds d) {
                  std::lock_guard lock(mu_);
                  sleeps_.push_back(d);
                  // The wait is recorded and returns at once; the result is true unless a stop was
                  // requested.
                  return !stop.stop_requested();
                }};
  }

  // Polls the status until the task ended; every distinct text seen on the way.
  std::vector<std::string> follow(ServiceSelfUpdate& update,
                                  std::function<void()> duringDownload = {}) {
    // Samples the status every 1 ms for at most 30 s and keeps only the texts that differ from the
    // one before.
    std::vector<std::string> seen;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms)) {
      std::string now = update.updateState();
      if (seen.empty() || seen.back() != now) {
        seen.push_back(now);
        // std::exchange empties the callback before calling it, so it runs once, at the first
        // progress text. The plain "get 0" has no dot and does not trigger it, so the callback
        // fires while the download is under way.
        if (now.starts_with("get 0.") && duringDownload) std::exchange(duringDownload, {})();
      }
      // An error text ends the task, so polling stops at the first one.
      if (now.starts_with("err: ")) break;
      // "run" alone is not the end: polling goes on until the installer seam has been called. One
      // more read 20 ms later catches a status set from that seam's result, such as the installer
      // failing to start.
      if (now == "run" && installed()) {
        std::this_thread::sleep_for(20ms);  // for the installer seam's answer to land
        if (std::string after = update.updateState(); after != now) seen.push_back(after);
        break;
      }
    }
    return seen;
  }

  bool installed() {
    std::lock_guard lock(mu_);
    return !installs_.empty();
  }

  struct Install {
    fs::path program;
    std::vector<std::string> args;
    std::string content;
  };

  // The process id in the folder name keeps test processes that run at the same time apart.
  fs::path root_ = fs::temp_directory_path() / ("self_update_test." + std::to_string(::getpid()));
  std::string installer_;
  std::unique_ptr<lab::UpdateServer> server_;
  std::mutex mu_;
  std::vector<Install> installs_;
  std::vector<std::pair<uint32_t, fs::path>> launches_;
  std::vector<std::chrono::milliseconds> sleeps_;
  bool installerStarts_ = true;
  bool installerFault_ = false;
  int launchFailures_ = 0;
};

TEST_F(SelfUpdateTest, RisesFromGet0ToRunAndStartsTheCheckedInstallerOnce) {
  // Capital hex digits name the same hash; the slow download leaves time to ask again.
  std::string hash = server_->release()["sha256"];
  // Only the letters change case; the digits of the published hash stay as they are.
  for (auto& c : hash) c = static_cast<char>(std::toupper(c));
  server_->amend({{"sha256", hash}});
  // The slow fault stretches the download, so the callback given to follow can ask for a second
  // update while the first is still downloading.
  server_->setFault({.kind = "slow"});
  ServiceSelfUpdate update(deps());
  EXPECT_EQ(update.updateState(), "");
  update.startUpdate(42);
  std::vector<std::string> seen = follow(update, [&] { update.startUpdate(42); });

  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), "get 0");
  EXPECT_EQ(seen.back(), "run");
  double last = -1;
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    // Eight characters is "get " followed by four, such as "0.37", and each fraction must be
    // greater than the one before.
    ASSERT_TRUE(seen[i].starts_with("get ") && seen[i].size() == 8) << seen[i];
    double fraction = std::stod(seen[i].substr(4));
    EXPECT_GT(fraction, last) << seen[i];
    last = fraction;
  }

  std::lock_guard lock(mu_);
  ASSERT_EQ(installs_.size(), 1u);
  const fs::path dir = root_ / "veltrano" / "update";
  EXPECT_EQ(installs_[0].program, dir / "veltrano-setup.exe");
  EXPECT_EQ(installs_[0].args, kInstallerArgs);
  // Comparing with == inside EXPECT_TRUE keeps gtest from printing both 1 MiB strings when they
  // differ.
  EXPECT_TRUE(installs_[0].content == installer_);
  // The marker holds 7, the session that sessionOf gives for pid 42.
  EXPECT_EQ(readFile(dir / "relaunch"), "7");
  EXPECT_EQ(server_->ranges().size(), 1u);  // the second ask downloaded nothing
}

TEST_F(SelfUpdateTest, EndsInItsFailureTextAndStartsOverOnTheNextAsk) {
  struct Case {
    const char* name;
    std::function<void(SelfUpdateDeps&)> setUp;
    std::string status;
  };
  const Case cases[] = {
      {"build 0", [](SelfUpdateDeps& d) { d.ownBuild = "0"; },
       "err: эта сборка не обновляется сама"},
      {"build not a number", [](SelfUpdateDeps& d) { d.ownBuild = "10029a"; },
       "err: эта сборка не обновляется сама"},
      {"nothing listens", [](SelfUpdateDeps& d) { d.base = "http://127.0.0.1:1"; },
       "err: нет связи с сервером обновлений"},
      {"installer does not start", [this](SelfUpdateDeps&) { installerStarts_ = false; },
       "err: установщик не запустился"},
      {"a fault in the task", [this](SelfUpdateDeps&) { installerFault_ = true; },
       "err: сбой обновления (boom)"},
  };
  // Each case starts from fresh flags and no recorded installs. launchFailures_ is not used here
  // and stays untouched.
  for (const auto& c : cases) {
    installerStarts_ = true;
    installerFault_ = false;
    installs_.clear();
    SelfUpdateDeps d = deps();
    c.setUp(d);
    ServiceSelfUpdate update(std::move(d));
    // The second ask after a failure must run the whole task again and end in the same text.
    for (int round = 0; round < 2; ++round) {
      update.startUpdate(0);
      EXPECT_EQ(follow(update).back(), c.status) << c.name << " " << round;
    }
    std::lock_guard lock(mu_);
    // The flag is still false after the loop only in the case whose setUp cleared it, so this
    // check applies to exactly that case.
    if (!installerStarts_) {
      EXPECT_EQ(installs_.size(), 2u);  // the second ask ran again
    }
  }
}

TEST_F(SelfUpdateTest, RelaunchStartsTheDesktopProgramInTheMarkedSessionThenClearsTheFolder) {
  struct Case {
    const char* name;
    std::string marker;
    int failures;
    uint32_t session;
    size_t launches;
  };
  const Case cases[] = {
      {"first try", "7", 0, 7, 1},
      {"third try, marker with a line end", " 1000\n", 2, 1000, 3},
      {"nobody signs in", "7", 100, 7, 20},
      {"marker not a number", "seven", 0, 0, 1},
  };
  for (const auto& c : cases) {
    const fs::path dir = root_ / "veltrano" / "update";
    fs::create_directories(dir);
    std::ofstream(dir / "relaunch") << c.marker;
    std::ofstream(dir / "veltrano-setup.exe") << "old";
    {
      std::lock_guard lock(mu_);
      launches_.clear();
      sleeps_.clear();
      launchFailures_ = c.failures;
    }
    ServiceSelfUpdate update(deps());
    update.relaunch();
    EXPECT_FALSE(fs::exists(dir / "relaunch")) << c.name;
    // The marker is already gone when relaunch returns, but the folder may go later, so its
    // removal is polled for up to 3 s.
    for (int i = 0; i < 3000 && fs::exists(dir); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(fs::exists(dir)) << c.name;

    std::lock_guard lock(mu_);
    ASSERT_EQ(launches_.size(), c.launches) << c.name;
    for (const auto& [session, program] : launches_) {
      EXPECT_EQ(session, c.session) << c.name;
      // The program launched is "veltrano" in the same bin folder as the "korvid" that programPath
      // reports.
      EXPECT_EQ(program, root_ / "bin" / "veltrano") << c.name;
    }
    // 3 s before the first try and after each failed one, then 30 s before the folder goes
    std::vector<std::chrono::milliseconds> waits(1 + std::min<size_t>(c.failures, 20), 3s);
    waits.push_back(30s);
    EXPECT_EQ(sleeps_, waits) << c.name;
  }
}

TEST_F(SelfUpdateTest, RelaunchWithoutAMarkerRemovesTheFolderAndStartsNothing) {
  const fs::path dir = root_ / "veltrano" / "update";
  fs::create_directories(dir);
  std::ofstream(dir / "veltrano-setup.exe") << "left from a failed update";
  ServiceSelfUpdate update(deps());
  update.relaunch();
  EXPECT_FALSE(fs::exists(dir));
  std::lock_guard lock(mu_);
  EXPECT_TRUE(launches_.empty());
  EXPECT_TRUE(sleeps_.empty());
}

}  // namespace
}  // namespace service
