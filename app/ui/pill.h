// A rounded badge: a coloured dot and a short word (the connection state in the header).
#pragma once

#include <QWidget>

#include "app/ui/theme.h"

namespace ui {

class Pill : public QWidget {
  Q_OBJECT
 public:
  explicit Pill(QWidget* parent = nullptr);
  void set(const QString& text, Tone tone);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Tone tone_ = Tone::muted;
};

}  // namespace ui
