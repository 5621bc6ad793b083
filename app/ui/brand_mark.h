// The "[::]" mark: a gradient badge with the brackets and four dots; the animated form lets the
// dots breathe in turn (sign-in), the still form sits in the header.
#pragma once

#include <QWidget>

namespace ui {

class LoopAnimation;

class BrandMark : public QWidget {
  Q_OBJECT
 public:
  BrandMark(int size, bool animated, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LoopAnimation* motion_ = nullptr;
};

}  // namespace ui
