/*
 * Shows a toast near the bottom of its parent screen. showMessage stores the text, sizes and
 * places the bar, fades it in and starts a single-shot timer whose timeout fades it out. One
 * QVariantAnimation always fades from the current opacity_ to the target, so a new message during
 * a fade continues without a jump. When a fade ends at zero, the text is cleared and the bar
 * hidden. The bar passes mouse events through and re-places itself when the screen is resized
 * while it is shown.
 */
#include "app/ui/message_bar.h"

#include <QEvent>
#include <QPainter>

#include "app/ui/theme.h"

namespace ui {
namespace {

constexpr int kMaxWidth = 560;

}  // namespace

MessageBar::MessageBar(QWidget* screen, int shownMs) : QWidget(screen) {
  // Clicks and hover go through to the widgets under the bar.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  timer_.setSingleShot(true);
  timer_.setInterval(shownMs);
  connect(&timer_, &QTimer::timeout, this, [this] { fadeTo(0); });
  fade_.setDuration(180);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    opacity_ = value.toReal();
    update();
  });
  connect(&fade_, &QVariantAnimation::finished, this, [this] {
    // Only a fade that ends at zero hides the bar; a finished fade-in leaves it shown.
    if (opacity_ == 0) {
      text_.clear();
      hide();
    }
  });
  screen->installEventFilter(this);
}

void MessageBar::showMessage(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  place();
  show();
  // Raising puts the bar above siblings created after it.
  raise();
  fadeTo(1);
  // Starting a running single-shot timer restarts it, so each new message gets the full shownMs
  // before fading out.
  timer_.start();
}

void MessageBar::fadeTo(qreal opacity) {
  fade_.stop();
  // For example, a new message arriving at opacity 0.4 in a fade-out fades from 0.4 up to 1.
  fade_.setStartValue(opacity_);
  fade_.setEndValue(opacity);
  fade_.start();
}

bool MessageBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  return false;
}

void MessageBar::place() {
  const QWidget* screen = parentWidget();
  const int width = qMin(kMaxWidth, screen->width() - 2 * space(2));
  const QFont textFont = fontFor(TextStyle::body);
  // The text is measured with word wrap in the bar's inner width, inside a box 1000 px high that
  // serves only as an upper limit.
  const QRect textBox = QFontMetrics(textFont).boundingRect(QRect(0, 0, width - 2 * space(2), 1000),
                                                            Qt::TextWordWrap, text_);
  // The height is the wrapped text's height plus space(1.75) of padding above and below. For
  // example, if that padding were 14 px, a 40 px two-line text would give 68.
  const int height = textBox.height() + 2 * space(1.75);
  // The bar is centred horizontally and sits space(3) above the bottom of the screen.
  setGeometry((screen->width() - width) / 2, screen->height() - height - space(3), width, height);
}

void MessageBar::paintEvent(QPaintEvent*) {
  const Palette& p = colors();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  // Inverted colours stand out on both themes, as system toasts do.
  const QColor fill = Theme::instance().isDark() ? QColor(0xECEDF3) : QColor(0x1E2030);
  const QColor ink = Theme::instance().isDark() ? QColor(0x14151C) : QColor(0xF4F5FA);
  painter.setPen(Qt::NoPen);
  painter.setBrush(p.shadow);
  // The shadow is drawn 1 px in from each side and 3 px down, and the fill stops 2 px short of the
  // bottom, so the shadow shows below it.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 3, -1, 0), kControlRadius, kControlRadius);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), kControlRadius, kControlRadius);
  painter.setPen(ink);
  painter.setFont(fontFor(TextStyle::body));
  // The text box has the same inner width that place() measured, so the wrapping matches the
  // computed height.
  painter.drawText(rect().adjusted(space(2), 0, -space(2), -2), Qt::AlignCenter | Qt::TextWordWrap,
                   text_);
}

}  // namespace ui
