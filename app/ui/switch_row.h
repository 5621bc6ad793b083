// A row with a title, a subtitle under it and an on/off switch at its end; the whole row toggles.
#pragma once

#include <QVariantAnimation>

#include "app/ui/hover_button.h"

namespace ui {

class SwitchRow : public HoverButton {
  Q_OBJECT
 public:
  SwitchRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF trackBox() const;

  QString title_;
  QString subtitle_;
  qreal knob_ = 0;  // 0 off .. 1 on, animated
  QVariantAnimation slide_;
};

}  // namespace ui
