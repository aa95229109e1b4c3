// The colour variants of the components: the same colour with another alpha.
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qirvo::ui {

QColor withAlpha(QColor c, int alpha);
inline QColor fadedColor(QColor c) { return withAlpha(c, 204); }
inline QColor dimColor(QColor c) { return withAlpha(c, 153); }
inline QColor faintColor(QColor c) { return withAlpha(c, 38); }
// The primary container at opacity 0.3, the primary when the scheme has none.
QColor mutedColor(std::optional<QColor> primaryContainer, QColor primary);

class ColorVariants : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE static QColor faded(const QColor& c) { return fadedColor(c); }
  Q_INVOKABLE static QColor dim(const QColor& c) { return dimColor(c); }
  Q_INVOKABLE static QColor faint(const QColor& c) { return faintColor(c); }
  // The colour at an opacity from 0 to 1.
  Q_INVOKABLE static QColor at(const QColor& c, double opacity) {
    QColor out = c;
    out.setAlphaF(float(opacity));
    return out;
  }
  Q_INVOKABLE static QColor muted(const QColor& primaryContainer, const QColor& primary) {
    return mutedColor(primaryContainer.isValid() ? std::optional(primaryContainer) : std::nullopt, primary);
  }
};

}  // namespace qirvo::ui
