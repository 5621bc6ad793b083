// The app's side of updating: it finds newer builds on the update server, holds the offer and the
// progress for the whole process, and installs either through the service (which has the rights
// to run the installer) or, when the service does not know the command, by downloading and
// starting the installer itself. Every change is announced with changed().
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/model/update_offer.h"
#include "base/clock.h"

namespace app {

class AppCore;
class Tunnel;

// What the main screen's update card shows while there is an offer.
struct UpdateCardState {
  QString heading;  // "ОБНОВЛЕНИЕ"
  QString title;    // "Версия " + version
  QString text;
  bool warning = false;            // the text is the last attempt's error
  std::optional<double> progress;  // a progress bar follows while known
  bool buttonBusy = false;         // "Обновить" ignores presses
};

// The update manager's settings; tests shorten the times and replace the last two steps.
struct UpdateOptions {
  QString base;  // the update server; empty: the build's setting
  std::chrono::milliseconds checkEvery = std::chrono::minutes(30);
  std::chrono::milliseconds checkTimeout = std::chrono::seconds(20);
  std::chrono::seconds resumeGap = std::chrono::seconds(180);
  std::chrono::milliseconds poll = std::chrono::seconds(1);
  std::chrono::milliseconds installWait = std::chrono::seconds(180);
  std::chrono::seconds serviceLimit = std::chrono::minutes(20);
  std::chrono::milliseconds pieceSilenceLimit = std::chrono::seconds(30);
  std::chrono::milliseconds retryStep = std::chrono::milliseconds(500);
  QString tempDir;  // where the app's own download goes; empty: the system's temporary folder
  // Starts the downloaded installer with the app's arguments; empty: the platform's way.
  std::function<bool(const QString& installer)> startInstaller;
  // Ends the app once the installer runs; empty: quit the event loop with 0.
  std::function<void()> exitApp;
};

class UpdateManager : public QObject {
  Q_OBJECT
 public:
  using Options = UpdateOptions;

  // The process's manager, made on first use as a child of `core` (with `options` then; later
  // calls return the same manager and ignore them).
  static UpdateManager& of(AppCore& core, Options options = {});

  UpdateManager(Tunnel& tunnel, const base::Clock& clock, Options options,
                QObject* parent = nullptr);
  ~UpdateManager() override;

  // ---- state
  const std::optional<UpdateOffer>& offer() const { return offer_; }
  std::optional<double> progress() const { return progress_; }
  const std::optional<QString>& errorText() const { return error_; }
  const QString& downloadedFile() const { return downloaded_; }
  bool installing() const { return installing_; }
  bool busy() const { return busy_; }
  // None while there is no offer.
  std::optional<UpdateCardState> card() const;

  // ---- actions
  // Fetches the description and takes a newer build inside the rollout as the offer. A failed
  // check changes nothing and is never shown.
  void check();
  // Checks now and, once per manager, every 30 minutes.
  void startTimers();
  // On return to the foreground: checks when 180 s have passed since the last such check.
  void checkOnResume();
  void setRolloutBucket(const QString& installationId);
  // The "Обновить" button: through the service, or by the app itself when the service does not
  // know the command. Does nothing without an offer or while an attempt runs.
  void update();

 signals:
  void changed();

 private:
  void takeDescription(const QByteArray& body);
  void pollService();
  void serviceState(const QString& text);
  void updateByApp();
  void startDownloaded();
  void fail(const QString& message);

  Tunnel& tunnel_;
  const base::Clock& clock_;
  Options options_;
  QNetworkAccessManager network_;  // its replies go with it, before the manager
  std::optional<UpdateOffer> offer_;
  std::optional<double> progress_;
  std::optional<QString> error_;
  QString downloaded_;
  bool installing_ = false;
  bool busy_ = false;
  int bucket_ = -1;
  base::TimePoint lastResumeCheck_;
  base::TimePoint serviceStart_;
  std::unique_ptr<QTimer> checkTimer_;
  QTimer pollTimer_;
  QTimer installTimer_;
};

}  // namespace app
