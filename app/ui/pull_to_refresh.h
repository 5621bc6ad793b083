// Pulling a scroll area down past its top (drag or wheel) asks for a refresh; a small ring
// follows the pull at the top edge.
#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <optional>

class QScrollArea;

namespace ui {

class PullIndicator;

class PullToRefresh : public QObject {
  Q_OBJECT
 public:
  static constexpr int kThreshold = 72;

  explicit PullToRefresh(QScrollArea* area);

 signals:
  void refreshRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setPull(qreal distance);
  void release();
  bool atTop() const;

  QScrollArea* area_;
  PullIndicator* indicator_;
  std::optional<QPoint> pressAt_;
  qreal pull_ = 0;
  QTimer wheelIdle_;
};

}  // namespace ui
