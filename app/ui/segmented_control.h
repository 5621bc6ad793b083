// Tabs side by side in one track; the selected one sits on a raised, sliding highlight. A label
// may have several lines; a segment without an icon shows its label alone.
#pragma once

#include <QVariantAnimation>
#include <QWidget>
#include <optional>
#include <vector>

namespace ui {

class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  struct Segment {
    QString label;
    std::optional<char16_t> icon;
  };

  explicit SegmentedControl(std::vector<Segment> segments, QWidget* parent = nullptr);
  // -1: no segment highlighted.
  void setCurrent(int index);
  int current() const { return current_; }
  int count() const { return static_cast<int>(segments_.size()); }
  QString label(int index) const { return segments_.at(index).label; }
  QSize sizeHint() const override;

 signals:
  void selected(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QRectF segmentBox(qreal index) const;
  void choose(int index);

  std::vector<Segment> segments_;
  int current_ = 0;
  qreal shownPosition_ = 0;
  QVariantAnimation slide_;
};

}  // namespace ui
