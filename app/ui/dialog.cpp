/*
 * Draws a cover over its whole parent screen and centres a Card on it, holding a wrapped title, a
 * content column and a right-aligned row of buttons. Every button made by addButton closes the
 * dialog when triggered. open places the card, shows and raises the cover, then focuses the button
 * added last. The dialog watches its screen's events so that a resize re-centres the card while
 * the dialog is shown. close emits closed before the widget closes, and WA_DeleteOnClose then
 * deletes it.
 */
#include "app/ui/dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include "app/ui/card.h"
#include "app/ui/text.h"

namespace ui {

Dialog::Dialog(QWidget* screen, const QString& title) : QWidget(screen), card_(new Card(this)) {
  // The dialog starts hidden, so nothing appears until open() has sized and placed it.
  hide();
  setAttribute(Qt::WA_DeleteOnClose);
  auto* heading = new Text(title, TextStyle::title, Tone::normal, card_);
  heading->setWordWrap(true);
  card_->column()->addWidget(heading);
  content_ = new QVBoxLayout;
  content_->setSpacing(space(1.5));
  card_->column()->addLayout(content_);
  card_->column()->addSpacing(space(1));
  buttons_ = new QHBoxLayout;
  // Buttons added later go after this stretch, which pushes the whole row to the right end.
  buttons_->addStretch(1);
  card_->column()->addLayout(buttons_);
  // Watching the screen lets eventFilter re-place the card whenever the screen is resized.
  screen->installEventFilter(this);
  connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

ActionButton* Dialog::addButton(const QString& label, ActionButton::Variant variant) {
  last_ = new ActionButton(label, std::nullopt, variant, card_);
  buttons_->addWidget(last_);
  // The close is wired here, so a caller only needs to connect its own action to the returned
  // button.
  connect(last_, &ActionButton::triggered, this, &Dialog::close);
  return last_;
}

void Dialog::open() {
  place();
  show();
  raise();
  // last_ is null when no button was ever added, and then no focus is set.
  if (last_) last_->setFocus(Qt::OtherFocusReason);
}

void Dialog::close() {
  // closed is emitted while the widget still exists; only then does QWidget::close hide it and,
  // through WA_DeleteOnClose, delete it.
  emit closed();
  QWidget::close();
}

void Dialog::place() {
  const QWidget* screen = parentWidget();
  setGeometry(screen->rect());
  // The card keeps a margin of space(2) on each side and never grows past kMaxWidth. For example,
  // if space(2) were 16, a 300 px screen would give min(420, 268) = 268.
  const int width = qMin(kMaxWidth, screen->width() - 2 * space(2));
  const int height =
      card_->heightForWidth(width) > 0 ? card_->heightForWidth(width) : card_->sizeHint().height();
  // The card is centred on both axes; a card taller than the screen gets a negative top.
  card_->setGeometry((screen->width() - width) / 2, (screen->height() - height) / 2, width, height);
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
  // The filter reacts only to the screen's resizes while the dialog is shown, because open()
  // places it anyway. It returns false so the screen still handles the event.
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  return false;
}

void Dialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape)
    close();
  else
    QWidget::keyPressEvent(event);
}

void Dialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The translucent black covers the whole screen, with alpha 150 on the dark theme and 90 on the
  // light one.
  painter.fillRect(rect(), QColor(0, 0, 0, Theme::instance().isDark() ? 150 : 90));
}

}  // namespace ui
