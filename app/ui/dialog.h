// A dialog drawn inside its screen: a dimmed cover over the whole screen with a card in the
// middle holding a title, content and a row of buttons. It is a child of that screen, so it goes
// when the screen goes.
#pragma once

#include <QWidget>

#include "app/ui/action_button.h"

class QHBoxLayout;
class QVBoxLayout;

namespace ui {

class Card;

class Dialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 420;

  Dialog(QWidget* screen, const QString& title);

  QVBoxLayout* content() const { return content_; }
  // A button at the end of the row; pressing it closes the dialog.
  ActionButton* addButton(const QString& label,
                          ActionButton::Variant variant = ActionButton::Variant::primary);
  // Shows the dialog over its screen and focuses its last button.
  void open();

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void place();
  void close();

  Card* card_;
  QVBoxLayout* content_;
  QHBoxLayout* buttons_;
  ActionButton* last_ = nullptr;
};

}  // namespace ui
