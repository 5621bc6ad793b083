// A QR code drawn crisply at any scale from libqrencode's modules.
#pragma once

#include <QWidget>
#include <vector>

namespace ui {

class QrCode : public QWidget {
  Q_OBJECT
 public:
  explicit QrCode(QWidget* parent = nullptr);
  // Empty text clears the code.
  void setText(const QString& text);
  QString text() const { return text_; }
  int modules() const { return size_; }
  bool dark(int x, int y) const { return modules_[static_cast<size_t>(y * size_ + x)]; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int size_ = 0;
  std::vector<bool> modules_;
};

}  // namespace ui
