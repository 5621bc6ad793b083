// The small speed chart: the last samples as a smooth line over a soft fill.
#pragma once

#include <QList>
#include <QWidget>

namespace ui {

class SpeedChart : public QWidget {
  Q_OBJECT
 public:
  explicit SpeedChart(QWidget* parent = nullptr);
  void setSamples(const QList<qreal>& samples);
  QSize sizeHint() const override { return {180, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<qreal> samples_;
};

}  // namespace ui
