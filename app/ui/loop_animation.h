// An endless animation phase (0..1) that runs only while its widget is visible, so a hidden or
// minimised window costs no animation work at all.
#pragma once

#include <QObject>
#include <QVariantAnimation>

class QWidget;

namespace ui {

class LoopAnimation : public QObject {
  Q_OBJECT
 public:
  LoopAnimation(QWidget* owner, int periodMs);

  // Whether the owner wants the animation; it still waits for the owner to be shown.
  void setWanted(bool wanted);
  void setPeriod(int periodMs);
  qreal phase() const { return phase_; }
  bool isRunning() const { return animation_.state() == QAbstractAnimation::Running; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();

  QWidget* owner_;
  QVariantAnimation animation_;
  qreal phase_ = 0;
  bool wanted_ = false;
};

}  // namespace ui
