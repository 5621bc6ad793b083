/*
 * Drives an update from discovery to the start of the installer. check() fetches latest.json, and
 * takeDescription() keeps a newer build inside the rollout as offer_; startTimers() and
 * checkOnResume() decide when checks run. update() asks the tunnel's service to install and then
 * polls its state through the single-shot pollTimer_, or, on a nonzero answer, downloads the
 * installer itself and starts it. fail() is the one way out of every failed attempt, and card()
 * turns the shared fields offer_, progress_, error_ and installing_ into the card's content; each
 * change emits changed().
 */
#include "app/model/update_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cmath>

#include "app/model/app_core.h"
#include "app/model/build_config.h"
#include "app/model/installer_download.h"
#include "app/model/installer_start.h"
#include "app/model/reply_limit.h"
#include "app/model/tunnel.h"

namespace app {
namespace {

constexpr char kPlatformFailure[] = "не получилось";

// Fills only the fields left empty, so a caller can override one field without giving all of them.
UpdateOptions withDefaults(UpdateOptions options) {
  if (options.base.isEmpty()) options.base = QString::fromUtf8(config::kUpdateBase);
  if (options.tempDir.isEmpty()) options.tempDir = QDir::tempPath();
  if (!options.startInstaller) options.startInstaller = startInstaller;
  if (!options.exitApp) options.exitApp = [] { QCoreApplication::exit(0); };
  return options;
}

}  // namespace

UpdateManager& UpdateManager::of(AppCore& core, Options options) {
  // Only direct children are searched, so an UpdateManager deeper in core's tree is not returned.
  if (auto* made = core.findChild<UpdateManager*>(QString(), Qt::FindDirectChildrenOnly)) {
    return *made;
  }
  return *new UpdateManager(core.tunnel(), core.clock(), std::move(options), &core);
}

// lastResumeCheck_ starts at construction, so checkOnResume() does nothing until resumeGap has
// passed since the manager was made.
UpdateManager::UpdateManager(Tunnel& tunnel, const base::Clock& clock, Options options,
                             QObject* parent)
    : QObject(parent),
      tunnel_(tunnel),
      clock_(clock),
      options_(withDefaults(std::move(options))),
      network_(this),
      lastResumeCheck_(clock.now()) {
  // Both timers are single-shot. serviceState() restarts pollTimer_ only after each answer
  // arrives, so reads never overlap. installTimer_ fires once if the app is still running
  // installWait after "run".
  pollTimer_.setSingleShot(true);
  pollTimer_.setInterval(options_.poll);
  connect(&pollTimer_, &QTimer::timeout, this, &UpdateManager::pollService);
  installTimer_.setSingleShot(true);
  installTimer_.setInterval(options_.installWait);
  connect(&installTimer_, &QTimer::timeout, this,
          [this] { fail(QStringLiteral("установка не завершилась, перезапустите приложение")); });
}

UpdateManager::~UpdateManager() = default;

std::optional<UpdateCardState> UpdateManager::card() const {
  if (!offer_) return std::nullopt;
  UpdateCardState card;
  card.heading = QStringLiteral("ОБНОВЛЕНИЕ");
  card.title = QStringLiteral("Версия ") + offer_->version;
  // Installing is tested first because progress_ stays at 1 while installing. A progress of 0.25
  // gives lround(25.0) = 25, shown as 25%.
  if (installing_) {
    card.text = QStringLiteral(
        "Устанавливаем. Приложение закроется и откроется само, подключение восстановится");
  } else if (progress_) {
    card.text = QStringLiteral("Загружаем: %1%").arg(std::lround(*progress_ * 100));
  } else if (error_) {
    card.text = *error_;
    card.warning = true;
  } else {
    card.text = QStringLiteral(
        "Новая версия готова к установке. Подключение после обновления восстановится само.");
  }
  card.progress = progress_;
  card.buttonBusy = progress_.has_value();
  return card;
}

// ---- checks

void UpdateManager::check() {
  QNetworkRequest request(QUrl(options_.base + QStringLiteral("/app/latest.json")));
  QNetworkReply* reply = network_.get(request);
  abortAfter(reply, options_.checkTimeout);
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    reply->deleteLater();
    // any answer's body counts, whatever its status, as the service reads it too
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      takeDescription(reply->readAll());
    }
  });
}

void UpdateManager::takeDescription(const QByteArray& body) {
  const std::optional<UpdateDescription> description = parseUpdateDescription(body);
  if (!description) return;
  // A bucket of -1 means none is set and lets every build through. Otherwise the bucket must be
  // below pct: bucket 37 is offered at pct 38 but not at 37 or 0.
  if (bucket_ >= 0 && bucket_ >= description->pct) return;  // not yet in the rollout
  const UpdateOffer& found = description->offer;
  // The same build again is ignored, so a kept download survives. A different newer build replaces
  // the offer and drops the old file.
  if (found.build <= config::kBuild || (offer_ && offer_->build == found.build)) return;
  offer_ = found;
  downloaded_.clear();
  emit changed();
}

void UpdateManager::startTimers() {
  check();
  if (checkTimer_) return;
  checkTimer_ = std::make_unique<QTimer>();
  checkTimer_->setInterval(options_.checkEvery);
  connect(checkTimer_.get(), &QTimer::timeout, this, &UpdateManager::check);
  checkTimer_->start();
}

void UpdateManager::checkOnResume() {
  const base::TimePoint now = clock_.now();
  if (now - lastResumeCheck_ < options_.resumeGap) return;
  lastResumeCheck_ = now;
  check();
}

void UpdateManager::setRolloutBucket(const QString& installationId) {
  bucket_ = rolloutBucket(installationId);
}

// ---- update

void UpdateManager::update() {
  // busy_ is cleared only by fail(); success ends in exitApp() with busy_ still true, so later
  // presses are ignored too.
  if (!offer_ || busy_) return;
  busy_ = true;
  error_.reset();
  emit changed();
  tunnel_.startUpdate(this, [this](std::expected<int, QString> started) {
    // An error with empty text is shown as the fixed platform failure text.
    if (!started)
      return fail(started.error().isEmpty() ? QString::fromUtf8(kPlatformFailure)
                                            : started.error());
    if (*started != 0) return updateByApp();  // the service does not know the command
    progress_ = 0;
    emit changed();
    // pollService() measures serviceLimit from this moment.
    serviceStart_ = clock_.now();
    pollTimer_.start();
  });
}

void UpdateManager::pollService() {
  if (clock_.now() - serviceStart_ >= options_.serviceLimit) {
    return fail(QStringLiteral("обновление не успело скачаться, попробуйте ещё раз"));
  }
  tunnel_.readUpdateState(this, [this](const QString& text) { serviceState(text); });
}

void UpdateManager::serviceState(const QString& text) {
  // Answers that arrive after fail() are dropped.
  if (!busy_) return;
  if (text.startsWith(QLatin1String("get "))) {
    bool number = false;
    const double fraction = text.mid(4).toDouble(&number);
    if (number) progress_ = fraction;
    emit changed();
  } else if (text == QLatin1String("run")) {
    progress_ = 1;
    installing_ = true;
    emit changed();
    // the installer closes this app and starts it again; still being here means it did not
    installTimer_.start();
    return;
  } else if (text.startsWith(QLatin1String("err: "))) {
    return fail(text.mid(5));
  }
  // Any other text, an empty one included, just polls again; only the serviceLimit check in
  // pollService() ends that.
  pollTimer_.start();
}

void UpdateManager::updateByApp() {
  // A file kept from a failed start is started again without a second download.
  if (!downloaded_.isEmpty()) return startDownloaded();
  InstallerDownload::start(
      network_, *offer_, options_.tempDir, {options_.pieceSilenceLimit, options_.retryStep}, this,
      [this](double fraction) {
        progress_ = fraction;
        emit changed();
      },
      [this](std::expected<QString, QString> installer) {
        if (!installer) return fail(installer.error());
        downloaded_ = *installer;
        startDownloaded();
      });
}

void UpdateManager::startDownloaded() {
  if (!options_.startInstaller(downloaded_)) return fail(QString::fromUtf8(kPlatformFailure));
  options_.exitApp();
}

// offer_ and downloaded_ are left as they are, so the card stays and a retry can reuse the file.
void UpdateManager::fail(const QString& message) {
  pollTimer_.stop();
  installTimer_.stop();
  error_ = message;
  busy_ = false;
  installing_ = false;
  progress_.reset();
  emit changed();
}

}  // namespace app
