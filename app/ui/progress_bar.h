// A thin progress bar: a known fraction, or an endless sweep while the amount is unknown.
#pragma once

#include <QWidget>
#include <optional>

namespace ui {

class LoopAnimation;

class ProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressBar(QWidget* parent = nullptr);
  // nullopt: endless.
  void setProgress(std::optional<qreal> fraction);
  bool animating() const;
  QSize sizeHint() const override { return {200, 6}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<qreal> fraction_;
  LoopAnimation* sweep_;
};

}  // namespace ui
