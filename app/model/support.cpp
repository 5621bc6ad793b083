/*
 * Builds the diagnosis report from the current tunnel status, the device name, the stored ports
 * and hint, and whether a kFb secret exists. It then posts the report with the user's text to the
 * support endpoint.
 */
#include "app/model/support.h"

#include "app/model/app_core.h"
#include "app/model/diagnosis.h"
#include "app/model/keys.h"

namespace app {

Support::Support(AppCore& core, AccountClient client, std::function<TunnelStatus()> status,
                 QString deviceName)
    : core_(&core),
      client_(std::move(client)),
      status_(std::move(status)),
      deviceName_(std::move(deviceName)) {}

QString Support::report(const QStringList& extraLines) const {
  const SettingsStore& settings = core_->settings();
  // Only the presence of the kFb secret goes into the report, never its value.
  return diagnosisReport({status(), deviceName_, settings.textOr(key::kPorts),
                          core_->secrets().get(key::kFb).has_value(), settings.textOr(key::kHint)},
                         extraLines);
}

void Support::send(const QString& text, const QStringList& extraLines, QObject* context,
                   ApiCallback done) const {
  client_.post(QStringLiteral("/vb/api/support"),
               QJsonObject{{QStringLiteral("text"), text},
                           {QStringLiteral("app"), true},
                           {QStringLiteral("diag"), report(extraLines)}},
               context, std::move(done));
}

}  // namespace app
