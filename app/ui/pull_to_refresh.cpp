/*
 * Turns a downward drag or an upward wheel at the top of a scroll area into a pull distance. A
 * ring indicator follows that distance. A mouse release, or a 180 ms pause after wheel turns,
 * calls `release`. Release emits `refreshRequested` when the pull reached `kThreshold`, and resets
 * the pull either way. State is the press point, while a drag is active, and the current pull.
 */
#include "app/ui/pull_to_refresh.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/ui/theme.h"

namespace ui {

class PullIndicator : public QWidget {
 public:
  explicit PullIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(40, 40);
    // Mouse events pass through the ring to the scroll area beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }
  void setProgress(qreal progress) {
    progress_ = progress;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& p = colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(p.line, 1));
    painter.setBrush(p.surface);
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    painter.setPen(QPen(p.primary, 2.5, Qt::SolidLine, Qt::RoundCap));
    // The arc starts at 12 o'clock and runs clockwise (negative span), up to 330° at full
    // progress.
    painter.drawArc(QRectF(rect()).adjusted(11, 11, -11, -11), 90 * 16,
                    static_cast<int>(-progress_ * 330 * 16));
  }

 private:
  qreal progress_ = 0;
};

// Parented to the area, so it lives as long as the area. The ring is a child of the area, above
// its viewport.
PullToRefresh::PullToRefresh(QScrollArea* area)
    : QObject(area), area_(area), indicator_(new PullIndicator(area)) {
  // Mouse and wheel events reach the viewport, not the scroll area itself.
  area->viewport()->installEventFilter(this);
  wheelIdle_.setSingleShot(true);
  wheelIdle_.setInterval(180);
  // Wheel scrolling has no release event, so a pause in wheel turns counts as one.
  connect(&wheelIdle_, &QTimer::timeout, this, &PullToRefresh::release);
}

bool PullToRefresh::atTop() const {
  return area_->verticalScrollBar()->value() == 0;
}

void PullToRefresh::setPull(qreal distance) {
  pull_ = qMax<qreal>(0, distance);
  // Example: a pull of 36 gives progress 0.5; any pull of 72 or more gives 1.
  const qreal progress = qMin<qreal>(1, pull_ / kThreshold);
  // Hidden for tiny pulls of 4 or less, so stray movement shows nothing.
  indicator_->setVisible(pull_ > 4);
  indicator_->move(
      (area_->width() - indicator_->width()) / 2,
      static_cast<int>(-indicator_->height() + progress * (indicator_->height() + space(2))));
  indicator_->setProgress(progress);
  indicator_->raise();
}

void PullToRefresh::release() {
  // Decided before setPull(0) clears pull_.
  const bool fire = pull_ >= kThreshold;
  pressAt_.reset();
  setPull(0);
  if (fire) emit refreshRequested();
}

bool PullToRefresh::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A drag counts only if it starts at the very top of the content.
      if (mouse->button() == Qt::LeftButton && atTop()) pressAt_ = mouse->position().toPoint();
      break;
    }
    case QEvent::MouseMove:
      if (pressAt_)
        setPull((static_cast<QMouseEvent*>(event)->position().y() - pressAt_->y()) * 0.6);
      break;
    case QEvent::MouseButtonRelease:
      if (pressAt_) release();
      break;
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      // Positive when the wheel turns up, away from the user.
      const int dy = wheel->angleDelta().y();
      if (atTop() && dy > 0) {
        // A standard notch of 120 adds 30, so three quick notches reach 90, past the threshold.
        setPull(pull_ + dy / 4.0);
        wheelIdle_.start();
        // Consumed, so the scroll area does not also handle this wheel event.
        return true;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace ui
