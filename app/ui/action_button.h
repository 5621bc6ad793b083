// The app's action button: a label, an optional icon (without one the label gets a "> " prefix),
// a primary, secondary or text variant, a busy state with a small progress ring that ignores
// presses, and a disabled state. Screens listen to `triggered`, which a busy button never sends.
#pragma once

#include <optional>
#include "app/ui/hover_button.h"

namespace ui {

class LoopAnimation;

class ActionButton : public HoverButton {
  Q_OBJECT
 public:
  enum class Variant { primary, secondary, text };

  explicit ActionButton(const QString& label, std::optional<char16_t> icon = std::nullopt,
                        Variant variant = Variant::secondary, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return label_; }
  // The text as shown: the label, after "> " when there is no icon.
  QString shownText() const;
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  void setVariant(Variant variant);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void triggered();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  std::optional<char16_t> icon_;
  Variant variant_;
  bool busy_ = false;
  LoopAnimation* spinner_;
};

// A round button with one icon; its label is the tooltip and the accessible name.
class IconButton : public HoverButton {
  Q_OBJECT
 public:
  IconButton(char16_t icon, const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  char16_t icon_;
};

// Paints the small turning arc of busy controls.
void paintSpinner(QPainter& painter, const QRectF& box, qreal phase, const QColor& color,
                  qreal width);
// The keyboard focus outline every control shares.
void paintFocusRing(QPainter& painter, const QRectF& box, qreal radius);

}  // namespace ui
