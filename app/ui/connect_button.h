// The big round connect button inside its ring: a pulsing glow and a slowly turning arc while
// connected, a shorter arc turning three times as fast while connecting or stuck, neither while
// off.
#pragma once

#include <QPixmap>

#include "app/ui/hover_button.h"

#include "app/ui/theme.h"

namespace ui {

class LoopAnimation;

class ConnectButton : public HoverButton {
  Q_OBJECT
 public:
  enum class Ring { none, on, working };

  explicit ConnectButton(QWidget* parent = nullptr);

  // `active` only changes the look: an inactive button still reports presses, so the screen
  // can say why nothing happens.
  void setLook(Ring ring, Tone tone, const QString& label, bool active);
  void setDiameter(int diameter);
  int diameter() const { return diameter_; }
  QString label() const { return label_; }
  Ring ring() const { return ring_; }
  bool animating() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  // Everything a picture of the face depends on.
  struct FaceKey {
    int diameter = 0;
    bool active = false;
    Tone tone = Tone::primary;
    QString label;
    bool hovered = false;
    bool down = false;
    bool focused = false;
    bool dark = false;
    qreal pixelRatio = 0;
    bool operator==(const FaceKey&) const = default;
  };

  QColor faceColor() const;
  void paintRing(QPainter& painter, const QPointF& center, const QColor& color);
  void paintFace(QPainter& painter, const QPointF& center, const QColor& color);

  Ring ring_ = Ring::none;
  Tone tone_ = Tone::primary;
  QString label_;
  bool active_ = true;
  int diameter_ = 180;
  LoopAnimation* motion_;
  FaceKey faceKey_;
  QPixmap face_;
};

}  // namespace ui
