#include "app/model/installer_download.h"

#include <QDir>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

namespace app {
namespace {

constexpr char kNoConnection[] = "обновление не скачалось, проверьте интернет";
constexpr char kDamaged[] = "файл повреждён при загрузке, попробуйте ещё раз";

// The version comes from the server: only letters, digits and ".-_" reach the file name, so no
// version can name a path outside the download's folder.
QString fileNameFor(const QString& version) {
  QString safe = version;
  for (QChar& c : safe) {
    if (!c.isLetterOrNumber() && c != u'.' && c != u'-' && c != u'_') c = u'_';
  }
  return QStringLiteral("veltrano-") + safe + QStringLiteral(".exe");
}

}  // namespace

void InstallerDownload::start(QNetworkAccessManager& network, const UpdateOffer& offer,
                              const QString& tempDir, Timing timing, QObject* parent,
                              Progress progress, Done done) {
  auto* download =
      new InstallerDownload(network, offer, timing, parent, std::move(progress), std::move(done));
  download->begin(tempDir);
}

InstallerDownload::InstallerDownload(QNetworkAccessManager& network, const UpdateOffer& offer,
                                     Timing timing, QObject* parent, Progress progress, Done done)
    : QObject(parent),
      network_(network),
      offer_(offer),
      timing_(timing),
      progress_(std::move(progress)),
      done_(std::move(done)) {}

void InstallerDownload::begin(const QString& tempDir) {
  QTemporaryDir folder(QDir(tempDir).filePath(QStringLiteral("veltrano-XXXXXX")));
  if (!folder.isValid()) return finish(std::unexpected(folder.errorString()));
  folder.setAutoRemove(false);
  file_.setFileName(folder.filePath(fileNameFor(offer_.version)));
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return finish(std::unexpected(file_.errorString()));
  }
  progress_(0);
  requestPiece();
}

void InstallerDownload::requestPiece() {
  QNetworkRequest request{QUrl(offer_.url)};
  request.setRawHeader("Range", "bytes=" + QByteArray::number(received_) + '-' +
                                    QByteArray::number(received_ + kPieceBytes - 1));
  status_ = 0;
  headAccepted_ = false;
  pieceStart_ = received_;
  reply_ = network_.get(request);
  // the head must come within the limit, and so must every block after it: a body that stalls
  // would otherwise hold the update busy for good
  auto* silence = new QTimer(reply_);
  silence->setSingleShot(true);
  connect(silence, &QTimer::timeout, this, [this, reply = reply_.data()] {
    if (reply_ == reply) pieceFailed(QString::fromUtf8(kNoConnection));
  });
  silence->start(timing_.silenceLimit);
  connect(reply_, &QNetworkReply::metaDataChanged, this, [this, silence] {
    silence->start();
    acceptHead();
  });
  connect(reply_, &QNetworkReply::readyRead, this, [this, silence] {
    silence->start();
    receive();
  });
  connect(reply_, &QNetworkReply::finished, this, &InstallerDownload::pieceEnded);
}

// Checks the answer's status once per piece; a refused head fails the piece.
bool InstallerDownload::acceptHead() {
  if (headAccepted_) return true;
  status_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status_ == 200 && received_ > 0) {
    pieceFailed(QStringLiteral("сервер не понял докачку"));
    return false;
  }
  if (status_ != 200 && status_ != 206) {
    pieceFailed(QStringLiteral("сервер обновлений ответил ") + QString::number(status_));
    return false;
  }
  headAccepted_ = true;
  return true;
}

void InstallerDownload::receive() {
  if (!acceptHead()) return;
  const QByteArray block = reply_->readAll();
  if (block.isEmpty()) return;
  if (file_.write(block) != block.size()) return pieceFailed(file_.errorString());
  hash_.addData(block);
  received_ += block.size();
  progress_(offer_.size < 1 ? 0.0 : double(received_) / double(offer_.size));
}

void InstallerDownload::pieceEnded() {
  // the bytes that came before a break stay: the next try asks from there
  if (!reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    return pieceFailed(QString::fromUtf8(kNoConnection));
  }
  receive();
  if (!reply_) return;  // the head was refused or the file refused the bytes
  if (reply_->error() != QNetworkReply::NoError) {
    return pieceFailed(QString::fromUtf8(kNoConnection));
  }
  if (status_ == 200 || offer_.size < 1 || received_ >= offer_.size) {
    reply_->deleteLater();
    reply_ = nullptr;
    return complete();
  }
  // an empty piece short of the end would be asked for again and again without a pause
  if (received_ == pieceStart_) return pieceFailed(QString::fromUtf8(kNoConnection));
  reply_->deleteLater();
  reply_ = nullptr;
  failures_ = 0;
  requestPiece();
}

void InstallerDownload::pieceFailed(const QString& message) {
  if (reply_) {
    // deleting a reply ends its request; aborting one the server has failed reports twice
    reply_->disconnect(this);
    reply_->deleteLater();
    reply_ = nullptr;
  }
  if (++failures_ > kFailuresAllowed) return finish(std::unexpected(message));
  QTimer::singleShot(timing_.retryStep * std::min(failures_, kLongestPauseSteps), this,
                     &InstallerDownload::requestPiece);
}

void InstallerDownload::complete() {
  const bool flushed = file_.flush();
  const QString flushError = file_.errorString();
  file_.close();
  if (!flushed) return finish(std::unexpected(flushError));
  const QString digest = QString::fromLatin1(hash_.result().toHex());
  // the description may give the digest in either case, as the service accepts it
  if (digest.compare(offer_.sha256, Qt::CaseInsensitive) != 0) {
    QFile::remove(file_.fileName());
    return finish(std::unexpected(QString::fromUtf8(kDamaged)));
  }
  finish(file_.fileName());
}

void InstallerDownload::finish(std::expected<QString, QString> result) {
  file_.close();
  deleteLater();
  done_(std::move(result));
}

}  // namespace app
