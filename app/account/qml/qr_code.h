#pragma once
// The one QR renderer of the app: a text as a standard QR symbol (error
// correction L, the smallest version that holds the text's UTF-8 bytes),
// black square modules on white inside a 10 px white border.
//
//   QrCodeItem { text: url; width: 200; height: 200 }
#include <QByteArray>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QPainter;

namespace qirvo::account {

// The modules of one symbol, row by row; empty when there is no symbol (an
// empty text, or one beyond the largest symbol's capacity, which also writes
// a warning).
class QrCodeMatrix {
 public:
  static QrCodeMatrix encode(const QString& text);

  int size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool dark(int row, int column) const { return modules_[static_cast<size_t>(row * size_ + column)]; }

  // Fills `side` x `side` at the painter's origin: white, then the modules
  // in the square left inside `border`, each module's edges on whole pixels.
  void paint(QPainter& painter, double side, double border) const;

 private:
  int size_ = 0;
  std::vector<bool> modules_;
};

inline constexpr double kQrCodeBorder = 10;

class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // Modules across, 0 without a symbol.
  Q_PROPERTY(int modules READ modules NOTIFY textChanged)

 public:
  explicit QrCodeItem(QQuickItem* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  int modules() const { return matrix_.size(); }

  void paint(QPainter* painter) override;

 signals:
  void textChanged();

 private:
  QString text_;
  QrCodeMatrix matrix_;  // encoded once per text
};

}  // namespace qirvo::account
