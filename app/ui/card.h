// A raised surface with rounded corners that holds one group of content in a column.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace ui {

class Card : public QWidget {
  Q_OBJECT
 public:
  explicit Card(QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
};

// Removes and deletes every item of a layout, so a card can be filled anew.
void clearLayout(QLayout* layout);

}  // namespace ui
