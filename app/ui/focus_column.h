// Keyboard moves through one column of controls inside a scroll area: down and up go to the next
// and previous control (stopping at the ends) and scroll it smoothly into view; left leaves the
// column for `back`.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <functional>

class QScrollArea;
class QWidget;

namespace ui {

class FocusColumn : public QObject {
  Q_OBJECT
 public:
  FocusColumn(QScrollArea* area, QWidget* content);

  void setBack(std::function<void()> back) { back_ = std::move(back); }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // The focusable controls of the column, top to bottom.
  QList<QWidget*> controls() const;
  // Focuses the first control; false when the column has none.
  bool focusFirst();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void focusAt(int index);
  void scrollTo(QWidget* control);

  QScrollArea* area_;
  QWidget* content_;
  std::function<void()> back_;
  QVariantAnimation scroll_;
  bool enabled_ = true;
};

}  // namespace ui
