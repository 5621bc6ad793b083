// The transient bar at the bottom of a screen: one text for 4 seconds. It is a child of the screen
// that asked for it, so it goes when that screen goes.
#pragma once

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace ui {

class MessageBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kShownMs = 4000;

  explicit MessageBar(QWidget* screen, int shownMs = kShownMs);
  void showMessage(const QString& text);
  QString text() const { return text_; }  // "" when no message is shown

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void fadeTo(qreal opacity);

  QString text_;
  QTimer timer_;
  QVariantAnimation fade_;
  qreal opacity_ = 0;
};

}  // namespace ui
