#include "app/model/help_screen.h"

namespace app {

HelpScreen::HelpScreen(Support support, QObject* parent)
    : QObject(parent), support_(std::move(support)) {}

void HelpScreen::setBusy(bool busy) {
  busy_ = busy;
  emit changed();
}

void HelpScreen::send(const QString& text) {
  if (busy_ || sent_) return;
  setBusy(true);
  const QString words = text.trimmed();
  if (words.isEmpty()) {
    emit message(QString::fromUtf8(kEmptyText));
    setBusy(false);
    return;
  }
  // Answers after the screen closed never arrive: the model goes with the screen.
  support_.send(words, {}, this, [this](ApiResult result) {
    if (result) {
      sent_ = true;
    } else {
      emit message(result.error().message);
    }
    setBusy(false);
  });
}

}  // namespace app
