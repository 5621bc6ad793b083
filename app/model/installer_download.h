// The app's own download of an installer: ranged pieces of 4 MiB into a new temporary folder,
// hashed as the bytes arrive, each failed piece tried again from where it stopped after a pause
// that grows with the failures in a row.
#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <expected>
#include <functional>

#include "app/model/update_manager.h"

class QNetworkReply;

namespace app {

class InstallerDownload : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kPieceBytes = 4 * 1024 * 1024;
  static constexpr int kFailuresAllowed = 30;  // the next one in a row ends the download
  static constexpr int kLongestPauseSteps = 10;

  struct Timing {
    std::chrono::milliseconds silenceLimit;  // for the head, then between blocks
    std::chrono::milliseconds retryStep;
  };
  using Progress = std::function<void(double fraction)>;
  // The installer's path, or the failure's text.
  using Done = std::function<void(std::expected<QString, QString>)>;

  // Starts at once; deletes itself after `done`.
  static void start(QNetworkAccessManager& network, const UpdateOffer& offer,
                    const QString& tempDir, Timing timing, QObject* parent, Progress progress,
                    Done done);

 private:
  InstallerDownload(QNetworkAccessManager& network, const UpdateOffer& offer, Timing timing,
                    QObject* parent, Progress progress, Done done);
  void begin(const QString& tempDir);
  void requestPiece();
  bool acceptHead();
  void receive();
  void pieceEnded();
  void pieceFailed(const QString& message);
  void complete();
  void finish(std::expected<QString, QString> result);

  QNetworkAccessManager& network_;
  UpdateOffer offer_;
  Timing timing_;
  Progress progress_;
  Done done_;
  QFile file_;
  QCryptographicHash hash_{QCryptographicHash::Sha256};
  qint64 received_ = 0;
  qint64 pieceStart_ = 0;  // received_ when the piece was asked for
  int failures_ = 0;
  QPointer<QNetworkReply> reply_;
  int status_ = 0;
  bool headAccepted_ = false;
};

}  // namespace app
