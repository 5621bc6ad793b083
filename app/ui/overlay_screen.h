// A screen opened over another one (settings, help): it covers its parent, follows its size and
// paints the page background; closing it deletes it once control is back in the event loop.
#pragma once

#include <QWidget>

namespace ui {

class OverlayScreen : public QWidget {
  Q_OBJECT
 public:
  explicit OverlayScreen(QWidget* over);

  // Shows the screen on top of its parent.
  void open();
  void closeScreen();

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace ui
