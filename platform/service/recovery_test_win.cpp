#include "platform/service/recovery_win.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Wine's control manager keeps no recovery settings: what is handed to it is checked instead.
TEST(RecoverySettings, RestartsOnlyAndClearNoticesAndCommandsLeftBefore) {
  RecoverySettings recovery({.restartDelays = {5s, 30s}, .failureCountReset = 24h});
  const SERVICE_FAILURE_ACTIONSW& s = *recovery.get();
  EXPECT_EQ(s.dwResetPeriod, 86'400u);
  ASSERT_NE(s.lpRebootMsg, nullptr);  // null would keep an earlier one
  EXPECT_EQ(s.lpRebootMsg[0], L'\0');
  ASSERT_NE(s.lpCommand, nullptr);
  EXPECT_EQ(s.lpCommand[0], L'\0');
  ASSERT_EQ(s.cActions, 2u);
  EXPECT_EQ(s.lpsaActions[0].Type, SC_ACTION_RESTART);
  EXPECT_EQ(s.lpsaActions[0].Delay, 5'000u);
  EXPECT_EQ(s.lpsaActions[1].Type, SC_ACTION_RESTART);
  EXPECT_EQ(s.lpsaActions[1].Delay, 30'000u);
}

}  // namespace
}  // namespace platform
