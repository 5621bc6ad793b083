/*
 * Adds up, down and left key handling to one column of controls inside a scroll area, using an
 * application-wide event filter. For a key press on a widget inside the content, controls()
 * rebuilds the list of visible, enabled, tab-focusable descendants ordered by position. focusAt
 * then moves focus by index, and scrollTo animates the vertical scroll bar so that the control
 * sits 30% of the viewport height below the top. The object is parented to the content, so it is
 * deleted with it, and setEnabled(false) lets every event pass untouched.
 */
#include "app/ui/focus_column.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace ui {
namespace {

constexpr int kScrollMs = 200;
constexpr qreal kAlign = 0.3;  // the focused control's place in the view, from the top

}  // namespace

FocusColumn::FocusColumn(QScrollArea* area, QWidget* content)
    : QObject(content), area_(area), content_(content) {
  scroll_.setDuration(kScrollMs);
  scroll_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&scroll_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { area_->verticalScrollBar()->setValue(value.toInt()); });
  // Key presses go to the focused child rather than to the content, so the filter sits on the
  // whole application and checks ancestry itself.
  qApp->installEventFilter(this);
}

QList<QWidget*> FocusColumn::controls() const {
  QList<QWidget*> found;
  for (QWidget* child : content_->findChildren<QWidget*>()) {
    // The focus policy is tested with a bitmask, so both TabFocus and StrongFocus count.
    // isVisibleTo judges visibility relative to the content, so a hidden window still yields its
    // controls.
    if (child->focusPolicy() & Qt::TabFocus && child->isVisibleTo(content_) && child->isEnabled())
      found.append(child);
  }
  // Controls are ordered by their top-left in content coordinates: first by y, then by x on the
  // same row. Ties keep the findChildren order because the sort is stable.
  std::stable_sort(found.begin(), found.end(), [this](QWidget* a, QWidget* b) {
    const QPoint pa = a->mapTo(content_, QPoint());
    const QPoint pb = b->mapTo(content_, QPoint());
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  return found;
}

bool FocusColumn::focusFirst() {
  if (controls().isEmpty()) return false;
  focusAt(0);
  return true;
}

void FocusColumn::focusAt(int index) {
  const QList<QWidget*> list = controls();
  // An out-of-range index is ignored, which is how up on the first control and down on the last do
  // nothing.
  if (index < 0 || index >= list.size()) return;
  list[index]->setFocus(Qt::TabFocusReason);
  scrollTo(list[index]);
}

void FocusColumn::scrollTo(QWidget* control) {
  const int y = control->mapTo(content_, QPoint()).y();
  QScrollBar* bar = area_->verticalScrollBar();
  // For example, a control at y = 500 in a 400 px viewport gives a target of 500 - 120 = 380. A
  // control near the top gives a negative target, which qBound clamps to the bar's minimum.
  const int target = qBound(
      bar->minimum(), static_cast<int>(y - area_->viewport()->height() * kAlign), bar->maximum());
  // The running animation is stopped first so that the start value is the bar's current, possibly
  // mid-scroll, position. Quick repeated presses then continue from where the view is.
  scroll_.stop();
  scroll_.setStartValue(bar->value());
  scroll_.setEndValue(target);
  scroll_.start();
}

bool FocusColumn::eventFilter(QObject* watched, QEvent* event) {
  if (!enabled_ || event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Non-widgets and widgets outside the content keep their keys.
  if (!widget || !content_->isAncestorOf(widget)) return false;
  const QList<QWidget*> list = controls();
  const int index = list.indexOf(widget);
  // A child of the content that is not in the list, such as a disabled or non-focusable one,
  // handles its own keys.
  if (index < 0) return false;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Down:
      focusAt(index + 1);  // nothing past the last control
      // Up and down are consumed even at the ends of the column, so the control and the scroll
      // area never see them.
      return true;
    case Qt::Key_Up:
      focusAt(index - 1);
      return true;
    case Qt::Key_Left:
      // Left is consumed even when no back action is set.
      if (back_) back_();
      return true;
    default:
      return false;
  }
}

}  // namespace ui
