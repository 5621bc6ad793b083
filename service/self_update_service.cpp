/*
 * Runs the self-update on a background jthread. It fetches the capped description, parses it and
 * compares its build with this one, checks the offer, recreates the update folder, downloads the
 * installer, writes a relaunch marker holding the session, and then starts the installer. The
 * status text and the running_ flag share stateMu_, which keeps a second update from starting
 * while one runs, and tasksMu_ guards replacing the two task objects. relaunch, called at each
 * service start, reads and deletes the marker. It then starts a task that retries launching the
 * desktop program in that session and later removes the update folder.
 */
#include "service/self_update_service.h"

#include <exception>
#include <fstream>
#include <iterator>

#include "base/stop.h"
#include "platform/http/http.h"
#include "platform/service/data_dir.h"
#include "platform/service/install.h"
#include "platform/session/session.h"
#include "service/self_update_config.h"
#include "service/self_update_download.h"
#include "service/self_update_offer.h"
#include "tunnel/text.h"

namespace service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kOfferTimeout = 30s;
constexpr auto kRelaunchDelay = 3s;
constexpr int kRelaunchAttempts = 20;
constexpr auto kFolderKeptAfterRelaunch = 30s;
#ifdef _WIN32
constexpr const char* kDesktopProgram = "veltrano.exe";
#else
constexpr const char* kDesktopProgram = "veltrano";
#endif

// At most the first kOfferCap bytes of the description; none when the server cannot be reached.
base::Result<std::string> fetchOffer(const std::string& base, std::stop_token stop) {
  std::string body;
  auto got = platform::http::get(
      {.url = base + "/app/latest.json", .timeout = kOfferTimeout, .stop = stop},
      [](int, const platform::http::Headers&) { return true; },  // the status is not looked at
      [&](std::span<const uint8_t> piece) {
        // Appends only the room left, so the body never exceeds kOfferCap. Returning false once it
        // is full ends the transfer: a 70000-byte description keeps 65536 bytes and then fails to
        // parse.
        body.append(piece.begin(), piece.begin() + std::min(piece.size(), kOfferCap - body.size()));
        return body.size() < kOfferCap;
      });
  if (!got) return base::fail("нет связи с сервером обновлений");
  return body;
}

}  // namespace

SelfUpdateDeps productSelfUpdateDeps() {
  return {.base = kUpdateBase,
          .ownBuild = kOwnBuild,
          .dataDir = platform::serviceDataDir(),
          .sessionOf = platform::sessionOfProcess,
          .startInstaller = platform::startDetached,
          .launchIn = platform::launchIn,
          .programPath = platform::programPath,
          .sleep = [](std::stop_token stop, std::chrono::milliseconds d) {
            return base::sleepFor(stop, d);
          }};
}

ServiceSelfUpdate::ServiceSelfUpdate(SelfUpdateDeps deps) : deps_(std::move(deps)) {}

ServiceSelfUpdate::~ServiceSelfUpdate() {
  std::lock_guard lock(tasksMu_);
  updateTask_ = {};  // requests the stop and joins
  relaunchTask_ = {};
}

void ServiceSelfUpdate::setState(std::string text) {
  std::lock_guard lock(stateMu_);
  state_ = std::move(text);
}

std::string ServiceSelfUpdate::updateState() {
  std::lock_guard lock(stateMu_);
  return state_;
}

void ServiceSelfUpdate::startUpdate(uint32_t pid) {
  {
    std::lock_guard lock(stateMu_);
    // A request made while an update runs is ignored, and the current status stays unchanged.
    if (running_) return;
    running_ = true;
    state_ = "get 0";
  }
  // A pid of 0 means session 0 without asking the platform.
  const uint32_t session = pid == 0 ? 0 : deps_.sessionOf(pid);
  std::lock_guard lock(tasksMu_);
  // The previous task has cleared its flag and is ending: joining it takes no time.
  updateTask_ = std::jthread([this, session](std::stop_token stop) { runTask(session, stop); });
}

void ServiceSelfUpdate::runTask(uint32_t session, std::stop_token stop) {
  std::string failure;
  try {
    if (auto done = update(session, stop); !done) failure = "err: " + done.error().text();
  } catch (const std::exception& e) {
    failure = std::string("err: сбой обновления (") + e.what() + ")";
  } catch (...) {
    failure = "err: сбой обновления (неизвестная ошибка)";
  }
  // One step, so whoever sees the failure can already start over.
  std::lock_guard lock(stateMu_);
  // On success the status keeps the "run" text that update() set last.
  if (!failure.empty()) state_ = std::move(failure);
  running_ = false;
}

base::Status ServiceSelfUpdate::update(uint32_t session, std::stop_token stop) {
  auto own = tunnel::number<int64_t>(deps_.ownBuild);
  // An ownBuild that is not a number, or is 0, refuses before any network call.
  if (!own || *own == 0) return base::fail("эта сборка не обновляется сама");

  auto body = fetchOffer(deps_.base, stop);
  if (!body) return base::fail(body.error());
  auto offer = readOffer(*body);
  if (!offer) return base::fail("сервер обновлений ответил непонятно");
  // An equal build is refused too, so only a strictly newer build is downloaded.
  if (offer->build <= *own) return base::fail("уже стоит последняя версия");
  if (!offerPassesChecks(*offer, deps_.base))
    return base::fail("описание обновления не прошло проверку");

  // The update folder takes its protection from the data folder, made here when missing.
  (void)platform::createServiceDataDir(deps_.dataDir);
  const fs::path dir = updateDir();
  (void)platform::removeServiceDataDir(dir);
  if (auto made = platform::createServiceDataDir(dir); !made) return made;

  const fs::path installer = dir / "veltrano-setup.exe";
  auto fetched = download(
      *offer, installer, [this](const std::string& s) { setState(s); }, stop);
  if (!fetched) {
    std::error_code ignored;
    // The partial installer is deleted here, so a failed download leaves no setup file behind.
    fs::remove(installer, ignored);
    return fetched;
  }
  std::error_code ignored;
  fs::permissions(installer, fs::perms::owner_all, ignored);  // runnable on Linux
  // The marker is written before the installer starts, so the service's next start finds the
  // session to relaunch in.
  std::ofstream(dir / "relaunch", std::ios::binary) << session;

  setState("run");
  if (!deps_.startInstaller(installer, kInstallerArgs))
    return base::fail("установщик не запустился");
  return {};
}

void ServiceSelfUpdate::relaunch() {
  const fs::path dir = updateDir();
  std::ifstream marker(dir / "relaunch", std::ios::binary);
  // Without a marker there is nothing to relaunch, and any leftover update folder is removed.
  if (!marker) {
    (void)platform::removeServiceDataDir(dir);
    return;
  }
  std::string text(std::istreambuf_iterator<char>(marker), {});
  marker.close();
  std::error_code ignored;
  // The marker is removed before launching, so a later service start does not relaunch the program
  // a second time.
  fs::remove(dir / "relaunch", ignored);
  // A marker that is empty or not a number gives session 0.
  const uint32_t session = tunnel::number<uint32_t>(tunnel::trimSpace(text)).value_or(0);
  auto self = deps_.programPath();
  if (!self) return;
  fs::path program = self->parent_path() / kDesktopProgram;
  std::lock_guard lock(tasksMu_);
  relaunchTask_ = std::jthread(
      [this, session, program](std::stop_token stop) { relaunchTask(session, program, stop); });
}

void ServiceSelfUpdate::relaunchTask(uint32_t session, fs::path program, std::stop_token stop) {
  // The task waits 3 s, then makes up to 20 attempts with 3 s between them, stopping at the first
  // launch that succeeds. A stop during any wait ends the task without removing the folder.
  if (!deps_.sleep(stop, kRelaunchDelay)) return;
  for (int attempt = 0; attempt < kRelaunchAttempts; ++attempt) {
    if (deps_.launchIn(session, program)) break;
    if (!deps_.sleep(stop, kRelaunchDelay)) return;
  }
  // The folder is kept for 30 s after the loop, whether or not the launch succeeded, and then
  // removed.
  if (!deps_.sleep(stop, kFolderKeptAfterRelaunch)) return;
  (void)platform::removeServiceDataDir(updateDir());
}

}  // namespace service
