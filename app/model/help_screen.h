// The help screen: a short message to support with the diagnosis report attached, and the way
// to the connection check. Sent stays set for the screen's life; a new screen starts afresh.
#pragma once

#include <QObject>
#include <QString>

#include "app/model/support.h"

namespace app {

class HelpScreen : public QObject {
  Q_OBJECT
 public:
  static constexpr char kSentText[] =
      "Отправлено. Ответ придёт в Telegram или на почту, обычно в течение часа.";
  static constexpr char kEmptyText[] = "Напишите пару слов о проблеме";

  explicit HelpScreen(Support support, QObject* parent = nullptr);

  bool busy() const { return busy_; }
  bool sent() const { return sent_; }
  const Support& support() const { return support_; }

  // Sends the trimmed text; ignored while busy or after sending.
  void send(const QString& text);

 signals:
  void changed();
  // A text for the message bar (4 s).
  void message(const QString& text);

 private:
  void setBusy(bool busy);

  Support support_;
  bool busy_ = false;
  bool sent_ = false;
};

}  // namespace app
