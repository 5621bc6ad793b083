/*
 * Checks the generated unit text and polkit rule for a sample configuration. With a private root
 * where no systemd runs, it also checks that installing fails with a clear error and that
 * uninstalling an absent service succeeds.
 */
#include "platform/service/systemd_units.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/service/install.h"
#include "tests/support/private_root.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// restartDelays starts with 5s, which becomes RestartSec=5; the later 30s does not appear in the
// unit.
ServiceConfig config(std::filesystem::path binary) {
  return {.name = "veltrano",
          .displayName = "veltrano",
          .description = "Подключение veltrano",
          .binaryPath = std::move(binary),
          .restartDelays = {5s, 30s},
          .failureCountReset = 24h};
}

TEST(SystemdUnit, RunsTheProgramAndRestartsItAfterAFailure) {
  std::string unit = systemdUnit(config("/opt/veltrano/korvid"));
  EXPECT_THAT(unit, HasSubstr("\nExecStart=\"/opt/veltrano/korvid\"\n"));
  EXPECT_THAT(unit, HasSubstr("\nDescription=Подключение veltrano\n"));
  EXPECT_THAT(unit, HasSubstr("\nRestart=on-failure\nRestartSec=5\n"));
  // however it stops, the kill switch it may have left goes
  EXPECT_THAT(unit, HasSubstr("\nExecStopPost=-/usr/sbin/nft delete table inet veltrano\n"));
  EXPECT_THAT(unit, HasSubstr("\nWantedBy=multi-user.target\n"));
}

TEST(SystemdUnit, PathIsOneWordThatSystemdDoesNotExpand) {
  std::string unit = systemdUnit(config("/opt/my \"apps\"/50%$HOME\\korvid"));
  // Traced: each quote becomes \", % becomes %%, $ becomes $$ and the backslash becomes \\, all
  // inside one pair of quotes; the C++ literal escapes each of those once more.
  EXPECT_THAT(unit, HasSubstr("\nExecStart=\"/opt/my \\\"apps\\\"/50%%$$HOME\\\\korvid\"\n"));
}

TEST(PolkitRule, LetsLocalUsersStartOnlyThatUnit) {
  std::string rule = polkitStartRule("veltrano.service");
  EXPECT_THAT(rule, HasSubstr("action.lookup(\"unit\") == \"veltrano.service\""));
  EXPECT_THAT(rule, HasSubstr("action.lookup(\"verb\") == \"start\""));
  EXPECT_THAT(rule, HasSubstr("subject.local"));
  // The rule grants the start verb alone, so no quoted "stop" may appear in it.
  EXPECT_THAT(rule, Not(HasSubstr("\"stop\"")));
}

TEST(InstallService, WithoutSystemdFailsClearlyAndUninstallOfNothingSucceeds) {
  // Needs a private root, where no systemd is running; otherwise the test is skipped.
  if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
  // The private /run holds no running systemd.
  auto installed = installService(config("/opt/veltrano/korvid"));
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error().text(), HasSubstr("systemd не запущен"));

  auto data =
      std::filesystem::path(::testing::TempDir()) / ("korvid-nosvc-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  EXPECT_TRUE(uninstallService("veltrano-test-absent", data));
  // Uninstalling a service that is absent leaves the given data folder in place.
  EXPECT_TRUE(std::filesystem::exists(data));
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace platform
