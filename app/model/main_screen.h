// What a signed-in user sees, as state and texts: the connection state, the connect button and
// its state line, speeds and traffic, the access card and the tiles. It runs the access refresh,
// the once-a-second status poll, the update checks and the tunnel toggle. The side panel starts
// with the update card; the remote-help wrapper sits around the screen.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <vector>

#include "app/model/account_client.h"
#include "app/model/traffic.h"
#include "app/model/tunnel_status.h"

namespace app {

class AppCore;
class UpdateManager;

struct CardRow {
  QString label;
  QString value;
};

struct CardButton {
  enum class Action { openPlans, openHome, trial, chooseDevice, retry };
  QString label;
  QString icon;  // Material icon name; empty: the "> " prefix
  bool primary = false;
  bool busy = false;
  Action action = Action::retry;
  QString device;  // chooseDevice: the device's name
};

struct AccessCard {
  enum class Kind { none, ok, wait, full, trial, paused, expired, noAccess, noConnection };
  Kind kind = Kind::none;
  QString heading;  // small caps line above the title
  QString badge;
  QString title;
  QString text;
  std::vector<CardRow> rows;
  bool endlessProgress = false;
  std::vector<CardButton> buttons;
};

struct Tile {
  enum class Action { telegram, cabinet, settings };
  QString icon;
  QString title;
  QString subtitle;
  Action action;
};

struct MainScreenTiming {
  int pollMs = 1000;
  int refreshMs = 30 * 60 * 1000;
  int recheckMs = 6000;
  int toggleBusyMs = 600;  // the busy flag outlasts a connect by this much
};

class MainScreen : public QObject {
  Q_OBJECT
 public:
  using Timing = MainScreenTiming;

  // Registers its toggle with the tray, runs the first refresh and starts the timers.
  explicit MainScreen(AppCore& core, QObject* parent = nullptr, Timing timing = Timing());
  ~MainScreen() override;

  // ---- state
  Link link() const;
  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  const TunnelStatus& status() const { return status_; }
  const std::optional<QJsonObject>& access() const { return access_; }
  const std::optional<QJsonObject>& account() const { return account_; }
  const std::optional<QString>& errorText() const { return error_; }
  const QString& deviceLabel() const { return deviceLabel_; }
  // This device's name in the account (the access answer's "name").
  QString deviceName() const;
  bool hasConf() const;
  const TrafficMeter& traffic() const { return traffic_; }
  const AccountClient& client() const { return client_; }
  UpdateManager& updates() const { return updates_; }

  // ---- texts
  QString pillText() const;
  QString buttonLabel() const;
  bool buttonActive() const;
  QString stateLine() const;
  bool trafficVisible() const;
  QString speedLine() const;   // "↓ 37 КБ/с   ↑ 2 КБ/с"
  QString volumeLine() const;  // "за сеанс 12 МБ · сегодня 1,2 ГБ"
  bool checkButtonVisible() const { return link() == Link::stuck; }
  static QString checkButtonLabel();
  // The bridge's message, shown only while off.
  QString offError() const;
  AccessCard accessCard() const;
  static std::vector<Tile> tiles();

  // ---- layout
  static constexpr int kWideAbove = 760;
  static constexpr int kSidePanelWidth = 420;
  static bool isWide(int width) { return width > kWideAbove; }
  // The connect button's size in the two-column layout.
  static int buttonSize(int availableHeight);

  // ---- actions
  void toggle();
  // Reads the tunnel's status now (the poll timer does this every second).
  void pollStatus();
  // The big button: toggles when active; otherwise emits message() with the reason and returns
  // false (the view then moves the focus to the side panel).
  bool pressConnect();
  void refresh(bool quiet = false, std::optional<QString> deviceName = std::nullopt);
  void pullToRefresh() { refresh(true); }
  void activate(const CardButton& button);
  void activate(Tile::Action tile);
  void startTrial();
  void openCabinet(const QString& target);
  void openTelegram();
  void signOut();

 signals:
  void changed();
  // A text for the message bar (4 s).
  void message(const QString& text);
  // The settings tile was pressed (the view opens the settings screen).
  void settingsRequested();

 private:
  void applyAccess(const QJsonObject& answer);
  void afterOk(const QJsonObject& answer, bool confChanged);
  void afterState(const QJsonObject& answer);
  void finishRefresh(const QJsonObject& answer);
  void failRefresh(const QString& message, int status);
  void endRefresh();

  AppCore& core_;
  UpdateManager& updates_;
  Timing timing_;
  AccountClient client_;
  std::optional<QJsonObject> access_;
  std::optional<QJsonObject> account_;
  std::optional<QString> error_;
  bool loading_ = true;
  bool refreshRunning_ = false;
  bool busy_ = false;
  bool signingOut_ = false;
  TunnelStatus status_;
  QString deviceLabel_ = QStringLiteral("Android");
  TrafficMeter traffic_;
  QTimer pollTimer_;
  QTimer refreshTimer_;
  QTimer recheckTimer_;
};

// "Windows · " + the host name, at most 40 characters.
QString deviceLabelFor(const QString& hostName);

}  // namespace app
