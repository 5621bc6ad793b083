// The connection check's rules: what each step's findings read as, and the verdict over the five
// steps. Pure functions, so each threshold is tested on its boundary.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "app/model/account_client.h"
#include "app/model/tunnel_status.h"

namespace app {

enum class StepState { wait, ok, warn, bad };

struct CheckStep {
  QString title;
  StepState state = StepState::wait;
  QString detail;

  bool operator==(const CheckStep&) const = default;
};

using CheckSteps = std::array<CheckStep, 5>;

// The five steps, waiting, in their order.
CheckSteps freshSteps();
// The state's own name, as the report writes it: "wait", "ok", "warn", "bad".
QString stateName(StepState state);

// What the connectivity check got: the status and the milliseconds the name lookup and the GET
// took together; nothing when either failed or timed out.
struct InternetAnswer {
  int status = 0;
  qint64 elapsedMs = 0;
};
void readInternet(CheckStep& step, const std::optional<InternetAnswer>& answer);

// Steps 1 and 2 from the answer of /vb/api/check.
void readAccount(CheckStep& server, CheckStep& access, const ApiResult& check, bool hasConf);
void readTunnel(CheckStep& step, const TunnelStatus& status);
// `via` is the check answer's "via", nothing when the check failed.
void readProtection(CheckStep& step, const TunnelStatus& status, const std::optional<QString>& via);

// The verdict once every step has its result.
QString verdictOf(const CheckSteps& steps);
// One line per step for the report: title, ": ", state name, " ", detail.
QStringList reportLines(const CheckSteps& steps);

}  // namespace app
