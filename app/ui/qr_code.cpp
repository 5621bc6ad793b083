/*
 * Encodes text to a QR matrix with libqrencode and keeps one boolean per module. It paints them as
 * dark squares on a white rounded tile with a fixed quiet zone. `setText` recomputes the matrix
 * only when the text changes. `paintEvent` and `dark` read the same row-major vector.
 */
#include "app/ui/qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <memory>

#include "app/ui/theme.h"

namespace ui {

QrCode::QrCode(QWidget* parent) : QWidget(parent) {
  setFixedSize(180, 180);
  setAccessibleName(QStringLiteral("QR"));
}

void QrCode::setText(const QString& text) {
  if (text_ == text) return;
  text_ = text;
  // Cleared first, so empty text or a failed encode leaves nothing to paint.
  size_ = 0;
  modules_.clear();
  if (!text.isEmpty()) {
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (code) {
      size_ = code->width;
      modules_.resize(static_cast<size_t>(size_ * size_));
      // In libqrencode's output, bit 0 of each byte marks a dark module; the other bits are
      // dropped.
      for (size_t i = 0; i < modules_.size(); ++i) modules_[i] = code->data[i] & 1;
    }
  }
  update();
}

void QrCode::paintEvent(QPaintEvent*) {
  // No code: nothing is drawn, not even the white tile.
  if (size_ == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Always dark on white with a quiet zone: scanners read that in either theme.
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(rect()), kControlRadius, kControlRadius);
  const qreal quiet = 12;
  // Example: a 25-module code in the 180-pixel widget gives cells of (180 − 24) / 25 = 6.24
  // pixels.
  const qreal cell = (width() - 2 * quiet) / size_;
  // Antialiasing is off for the cells so their edges stay sharp.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(QColor(0x14151C));
  for (int y = 0; y < size_; ++y) {
    for (int x = 0; x < size_; ++x) {
      if (dark(x, y))
        painter.drawRect(QRectF(quiet + x * cell, quiet + y * cell, cell + 0.02, cell + 0.02));
    }
  }
}

}  // namespace ui
