// The app's process-wide state: the stores, the account transport, the tunnel control and the
// tray, the start-up sequence, and the app root's signed-in state with the sign-out sequence.
// The root view shows SignIn while signed out and MainScreen (inside the remote-help wrapper)
// while signed in, cross-fading on signedInChanged.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/model/account_client.h"
#include "app/model/secret_store.h"
#include "app/model/settings_store.h"
#include "app/model/tray_controller.h"
#include "app/model/tunnel.h"
#include "app/plugins.h"
#include "base/clock.h"

namespace app {

inline constexpr char kAppTitle[] = "orbisel";

struct AppOptions {
  QString settingsDir;  // empty: SettingsStore::defaultDir()
  QString bridgePath;   // empty: Bridge::defaultPath()
  AccountTransport::Options account = AccountTransport::defaultOptions();
  const base::Clock* clock = nullptr;  // null: the system clock
  int secureTimeoutMs = SecretStore::kTimeoutMs;
  int startupStepTimeoutMs = 6000;
};

class AppCore : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
 public:
  AppCore(const StartInfo& info, AppOptions options = {}, QObject* parent = nullptr);
  ~AppCore() override;

  // Runs the start-up steps ("настройки", then "окно"), each bounded in time, then decides the
  // signed-in state and calls `startRoot`.
  void start(std::function<void()> startRoot);

  bool signedIn() const { return signedIn_; }
  // Stores the token from sign-in (empty counts as absent) and switches to signed in.
  void signIn(const QString& token);
  // Disconnect, log out, forget the session and access data, switch to signed out. `done` runs
  // after the switch.
  void signOut(std::function<void()> done = {});

  // A client with the token stored now.
  AccountClient client() {
    return AccountClient(transport_, secrets_.get(QStringLiteral("token")).value_or(QString()));
  }
  bool openUrl(const QUrl& url);

  SettingsStore& settings() { return settings_; }
  SecretStore& secrets() { return secrets_; }
  AccountTransport& transport() { return transport_; }
  Tunnel& tunnel() { return tunnel_; }
  TrayController& tray() { return tray_; }
  const StartInfo& startInfo() const { return info_; }
  const base::Clock& clock() const { return *clock_; }
  qint64 now() const { return base::unixSeconds(clock_->now()); }
  QString installationId() const;

 signals:
  void signedInChanged(bool signedIn);
  // The app came back to the foreground.
  void foreground();

 private:
  StartInfo info_;
  AppOptions options_;
  const base::Clock* clock_;
  SettingsStore settings_;
  SecretStore secrets_;
  AccountTransport transport_;
  Tunnel tunnel_;
  TrayController tray_;
  bool signedIn_ = false;
};

}  // namespace app
