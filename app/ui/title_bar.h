// The bar at the top of a screen opened over another: a back arrow and the screen's title.
#pragma once

#include <QWidget>

namespace ui {

class IconButton;

class TitleBar : public QWidget {
  Q_OBJECT
 public:
  explicit TitleBar(const QString& title, QWidget* parent = nullptr);

  IconButton* backButton() const { return back_; }

 signals:
  void back();

 private:
  IconButton* back_;
};

}  // namespace ui
