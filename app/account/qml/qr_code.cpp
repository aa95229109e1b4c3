/*
 * Encodes text to a square grid of dark and light modules through libqrencode and draws that grid
 * with a QPainter. setText() encodes once for each changed text and asks for a repaint; paint()
 * then only reads the stored grid, so resizing never encodes again. An empty grid still paints as
 * a white square.
 */
#include "app/account/qml/qr_code.h"

#include <QPainter>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/shell/logging/app_logger.h"

namespace qirvo::account {

QrCodeMatrix QrCodeMatrix::encode(const QString& text) {
  QrCodeMatrix matrix;
  if (text.isEmpty()) return matrix;
  const QByteArray utf8 = text.toUtf8();
  // Cleared first, so that the log line below can't report an error left by an earlier call.
  errno = 0;
  // Version 0 lets the library pick the smallest symbol that fits, and the final 1 keeps upper and
  // lower case apart. The deleter frees the symbol on each return.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
  if (!code) {
    // libqrencode gives no symbol for a text beyond the largest one's capacity.
    shell::AppLogger::logWarning(QStringLiteral("QR_CODE"),
                                 QStringLiteral("No QR code for a text of %1 bytes: %2")
                                     .arg(utf8.size())
                                     .arg(errno == ERANGE ? QStringLiteral("beyond the capacity of a QR code")
                                                          : QString::fromLocal8Bit(std::strerror(errno))));
    return matrix;
  }
  matrix.size_ = code->width;
  matrix.modules_.resize(static_cast<size_t>(code->width) * static_cast<size_t>(code->width));
  // Only the lowest bit of a libqrencode module byte is its colour; the higher bits describe its
  // role in the symbol.
  for (size_t i = 0; i < matrix.modules_.size(); ++i) matrix.modules_[i] = (code->data[i] & 1) != 0;
  return matrix;
}

void QrCodeMatrix::paint(QPainter& painter, double side, double border) const {
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRectF(0, 0, side, side), Qt::white);
  if (empty()) return;
  const double inner = side - 2 * border;
  if (inner <= 0) return;
  // With side 200, border 10 and 25 modules, this is 180 / 25 = 7.2, so the edges fall at 10, 17,
  // 24 and 32: neighbours share an edge and leave no gap.
  const double module = inner / size_;
  // Edges on whole pixels: every module is drawn sharp, some one pixel wider.
  const auto edge = [&](int i) { return std::round(border + i * module); };
  for (int row = 0; row < size_; ++row) {
    const double top = edge(row), bottom = edge(row + 1);
    for (int column = 0; column < size_; ++column) {
      if (!dark(row, column)) continue;
      const double left = edge(column), right = edge(column + 1);
      painter.fillRect(QRectF(left, top, right - left, bottom - top), Qt::black);
    }
  }
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  setOpaquePainting(true);
  setFillColor(Qt::white);
}

void QrCodeItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Encoded before the signal, because modules also notifies through textChanged and must already
  // give the new size.
  matrix_ = QrCodeMatrix::encode(text_);
  emit textChanged();
  update();
}

void QrCodeItem::paint(QPainter* painter) {
  // In an item that isn't square, the symbol sits at the top left and the white fill colour covers
  // the rest.
  matrix_.paint(*painter, std::min(width(), height()), kQrCodeBorder);
}

}  // namespace qirvo::account
