/*
 * Turns the raw findings of the connection check into the five steps' states and details, then
 * into one verdict and the report's lines. Each read function writes only the one or two steps
 * passed to it by reference. verdictOf and reportLines only read the array. Steps are addressed by
 * position, so callers start from freshSteps, and any step not yet read stays wait.
 */
#include "app/model/check_steps.h"

#include <QJsonArray>
#include <algorithm>

namespace app {
namespace {

// Sets the state and the detail together; the detail literals are UTF-8 Cyrillic. Returns void so
// callers can write `return set(...)` as one line.
void set(CheckStep& step, StepState state, const char* detail) {
  step.state = state;
  step.detail = QString::fromUtf8(detail);
}

// A step still at wait counts as neither bad nor warn here.
bool any(const CheckSteps& steps, StepState state) {
  return std::any_of(steps.begin(), steps.end(),
                     [state](const CheckStep& s) { return s.state == state; });
}

}  // namespace

// Titles in report order; index 0, the device's internet, is the one verdictOf singles out. State
// and detail keep their defaults, wait and empty.
CheckSteps freshSteps() {
  return {CheckStep{QStringLiteral("Интернет на устройстве")},
          CheckStep{QStringLiteral("Связь с orbisel")}, CheckStep{QStringLiteral("Доступ")},
          CheckStep{QStringLiteral("Подключение")}, CheckStep{QStringLiteral("Защита")}};
}

QString stateName(StepState state) {
  switch (state) {
    case StepState::wait:
      return QStringLiteral("wait");
    case StepState::ok:
      return QStringLiteral("ok");
    case StepState::warn:
      return QStringLiteral("warn");
    case StepState::bad:
      return QStringLiteral("bad");
  }
  // Reached only by a value outside the four enumerators.
  return {};
}

void readInternet(CheckStep& step, const std::optional<InternetAnswer>& answer) {
  if (!answer)
    return set(step, StepState::bad, "Нет интернета. Проверьте Wi-Fi или мобильную сеть");
  // Any status other than 204 is a warn whatever the time; only a 204 is judged on speed.
  if (answer->status != 204) return set(step, StepState::warn, "Сайты открываются с ошибками");
  // Inclusive boundary: 3000 ms is ok, 3001 ms is warn.
  if (answer->elapsedMs <= 3000) return set(step, StepState::ok, "Работает");
  step.state = StepState::warn;
  // Whole seconds by integer division: 5900 ms reads "Медленно: 5 с".
  step.detail = QStringLiteral("Медленно: ") + QString::number(answer->elapsedMs / 1000) +
                QStringLiteral(" с");
}

void readAccount(CheckStep& server, CheckStep& access, const ApiResult& check, bool hasConf) {
  if (check) {
    set(server, StepState::ok, "Отвечает");
    const QJsonValue active = check->value(QStringLiteral("active"));
    // Access needs "active" to be a non-empty array; a missing key, null or an empty array all
    // read as inactive.
    if (active.isArray() && !active.toArray().isEmpty())
      set(access, StepState::ok, "Действует");
    else
      set(access, StepState::bad, "Доступ не активен. Продлите его в кабинете");
    return;
  }
  // A nonzero status means the server answered with an error, whose message is shown as it is; 0
  // means no answer at all.
  if (check.error().status != 0) {
    server.state = StepState::bad;
    server.detail = check.error().message;
  } else {
    set(server, StepState::bad, "Не отвечает. Подключиться можно по последнему доступу");
  }
  // The stored configuration only matters when the check failed; it turns access into a warn
  // instead of bad.
  if (hasConf)
    set(access, StepState::warn, "Последний доступ сохранён на устройстве");
  else
    set(access, StepState::bad, "Доступа нет");
}

void readTunnel(CheckStep& step, const TunnelStatus& status) {
  if (!status.on)
    return set(step, StepState::warn, "Выключено. Нажмите большую кнопку на главном экране");
  // No handshake yet, or the last one 180 s or more ago, is bad; 179 s is still ok.
  if (!status.hs || *status.hs >= 180)
    return set(step, StepState::bad,
               "Включено, но связи нет. Приложение само пробует другие пути, подождите минуту");
  if (status.mode.startsWith(QLatin1String("fb")))
    return set(step, StepState::ok, "Работает через резервный путь");
  set(step, StepState::ok, "Работает");
}

void readProtection(CheckStep& step, const TunnelStatus& status,
                    const std::optional<QString>& via) {
  if (!status.on) return set(step, StepState::warn, "Не включена");
  if (!via) return set(step, StepState::warn, "Не удалось проверить");
  // Only the exact string "vpn" counts as protected; any other value, empty included, is bad.
  if (*via == QLatin1String("vpn")) return set(step, StepState::ok, "Трафик идёт через защиту");
  set(step, StepState::bad, "Трафик идёт мимо защиты. Переподключитесь");
}

QString verdictOf(const CheckSteps& steps) {
  if (any(steps, StepState::bad)) {
    // A bad internet step names the device's network as the cause, even when later steps are bad
    // too.
    return steps[0].state == StepState::bad
               ? QStringLiteral("Проблема в сети устройства, а не в orbisel.")
               : QStringLiteral("Нашлась проблема. Отправьте отчёт, поддержка увидит подробности.");
  }
  return any(steps, StepState::warn) ? QStringLiteral("В целом в порядке, но есть замечания ниже.")
                                     : QStringLiteral("Всё в порядке.");
}

QStringList reportLines(const CheckSteps& steps) {
  QStringList lines;
  for (const CheckStep& step : steps)
    lines << step.title + QStringLiteral(": ") + stateName(step.state) + u' ' + step.detail;
  return lines;
}

}  // namespace app
