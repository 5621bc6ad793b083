#include "app/model/app_core.h"

#include <QGuiApplication>

#include "app/model/install_id.h"
#include "app/model/keys.h"
#include "app/model/startup.h"

namespace app {

AppCore::AppCore(const StartInfo& info, AppOptions options, QObject* parent)
    : QObject(parent),
      info_(info),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &base::systemClock()),
      settings_(options_.settingsDir.isEmpty() ? SettingsStore::defaultDir()
                                               : options_.settingsDir),
      secrets_(info.plugins.secureStorage, settings_, this, options_.secureTimeoutMs),
      transport_(options_.account, this),
      tunnel_(options_.bridgePath.isEmpty() ? Bridge::defaultPath() : options_.bridgePath, *clock_,
              this),
      tray_(info.plugins.tray, info.plugins.window, info.assetsDir, this) {
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) emit foreground();
    });
  }
}

AppCore::~AppCore() = default;

QString AppCore::installationId() const {
  return settings_.textOr(key::kInstall);
}

void AppCore::start(std::function<void()> startRoot) {
  runStartup(StartupSequence{[this](StepDone done) {
                               ensureInstallationId(settings_);
                               secrets_.initialize([done] { done({}); });
                             },
                             [this](StepDone done) {
                               tray_.setUp();
                               done({});
                             },
                             [this, startRoot] {
                               signedIn_ = !secrets_.get(key::kToken).value_or(QString()).isEmpty();
                               if (startRoot) startRoot();
                             },
                             options_.startupStepTimeoutMs});
}

void AppCore::signIn(const QString& token) {
  secrets_.set(key::kToken, token);
  const bool now = !token.isEmpty();
  if (now == signedIn_) return;
  signedIn_ = now;
  emit signedInChanged(signedIn_);
}

void AppCore::signOut(std::function<void()> done) {
  const AccountClient session = client();
  tunnel_.disconnectTunnel(this, [this, session, done] {
    session.post(QStringLiteral("/vb/logout"), QJsonObject(), this, [this, done](ApiResult) {
      for (const char* name : {key::kToken, key::kConf, key::kUntil, key::kPorts, key::kPort,
                               key::kFb, key::kHint, key::kTurn}) {
        settings_.remove(name);
      }
      for (const char* name : key::kSecrets) secrets_.set(name, std::nullopt);
      // the tunnel is down and no screen polls it any more to tell the tray so
      tray_.setConnected(false);
      signedIn_ = false;
      emit signedInChanged(false);
      if (done) done();
    });
  });
}

bool AppCore::openUrl(const QUrl& url) {
  return info_.plugins.urls && info_.plugins.urls->open(url);
}

}  // namespace app
