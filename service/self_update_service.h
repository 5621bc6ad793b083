// The service's self-update: fetches the release description, downloads and checks the installer,
// starts it, and after the restart that follows starts the desktop program again for the user who
// asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "service/self_update.h"

namespace service {

// The installer's command line when the service runs it.
inline const std::vector<std::string> kInstallerArgs = {"/VERYSILENT", "/SUPPRESSMSGBOXES",
                                                        "/NORESTART", "/SP-", "/FROMKORVID=1"};

struct SelfUpdateDeps {
  std::string base;               // the update server, scheme included, no trailing slash
  std::string ownBuild;           // this build's number in decimal; "0" refuses to update
  std::filesystem::path dataDir;  // the service's protected data folder
  // The platform, replaceable in tests.
  std::function<uint32_t(uint32_t pid)> sessionOf;
  std::function<base::Status(const std::filesystem::path&, const std::vector<std::string>&)>
      startInstaller;
  std::function<base::Status(uint32_t session, const std::filesystem::path&)> launchIn;
  std::function<base::Result<std::filesystem::path>()> programPath;
  // Waits `d` unless `stop` comes first; false when stopped.
  std::function<bool(std::stop_token, std::chrono::milliseconds d)> sleep;
};

// The real collaborators: the platform's, and this build's settings.
SelfUpdateDeps productSelfUpdateDeps();

class ServiceSelfUpdate final : public SelfUpdate {
 public:
  explicit ServiceSelfUpdate(SelfUpdateDeps deps);
  // Stops and waits for the update and relaunch tasks.
  ~ServiceSelfUpdate() override;

  void startUpdate(uint32_t pid) override;
  std::string updateState() override;
  void relaunch() override;

  std::filesystem::path updateDir() const { return deps_.dataDir / "update"; }

 private:
  void setState(std::string text);
  void runTask(uint32_t session, std::stop_token stop);
  base::Status update(uint32_t session, std::stop_token stop);
  void relaunchTask(uint32_t session, std::filesystem::path program, std::stop_token stop);

  SelfUpdateDeps deps_;
  std::mutex stateMu_;  // the update-status lock
  std::string state_;
  bool running_ = false;
  std::mutex tasksMu_;  // replacing a task object
  std::jthread updateTask_;
  std::jthread relaunchTask_;
};

}  // namespace service
