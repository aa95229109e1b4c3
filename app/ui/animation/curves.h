// The easing curves of the shell's animations: cubic Bezier curves through
// (0, 0) and (1, 1). QML reads the same control points from `Curves`.
#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace qirvo::ui {

struct CubicCurve {
  double x1, y1, x2, y2;
  // The curve's y at x = t (t clamped to [0, 1]).
  double transform(double t) const;
  QEasingCurve easing() const;
};

namespace curves {
inline constexpr CubicCurve easeInOut{0.42, 0.0, 0.58, 1.0};
inline constexpr CubicCurve fastOutSlowIn{0.4, 0.0, 0.2, 1.0};
inline constexpr CubicCurve decelerate{0.0, 0.0, 0.2, 1.0};
inline constexpr CubicCurve easeOutCubic{0.215, 0.61, 0.355, 1.0};
inline constexpr CubicCurve easeInCubic{0.55, 0.055, 0.675, 0.19};
inline constexpr CubicCurve easeOutBack{0.175, 0.885, 0.32, 1.275};
// A sheet sliding in from its edge; the barrier behind it fades on the standard ease.
inline constexpr CubicCurve sheetSlide{0.0, 0.0, 0.0, 1.0};
inline constexpr CubicCurve barrierFade{0.25, 0.1, 0.25, 1.0};
}  // namespace curves

// For QML: `easing.type: Easing.BezierSpline; easing.bezierCurve: Curves.easeOutBack`.
class Curves : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList easeInOut READ easeInOut CONSTANT)
  Q_PROPERTY(QVariantList fastOutSlowIn READ fastOutSlowIn CONSTANT)
  Q_PROPERTY(QVariantList decelerate READ decelerate CONSTANT)
  Q_PROPERTY(QVariantList easeOutCubic READ easeOutCubic CONSTANT)
  Q_PROPERTY(QVariantList easeInCubic READ easeInCubic CONSTANT)
  Q_PROPERTY(QVariantList easeOutBack READ easeOutBack CONSTANT)
  Q_PROPERTY(QVariantList sheetSlide READ sheetSlide CONSTANT)
  Q_PROPERTY(QVariantList barrierFade READ barrierFade CONSTANT)
 public:
  static QVariantList spline(const CubicCurve& c) { return {c.x1, c.y1, c.x2, c.y2, 1.0, 1.0}; }
  QVariantList easeInOut() const { return spline(curves::easeInOut); }
  QVariantList fastOutSlowIn() const { return spline(curves::fastOutSlowIn); }
  QVariantList decelerate() const { return spline(curves::decelerate); }
  QVariantList easeOutCubic() const { return spline(curves::easeOutCubic); }
  QVariantList easeInCubic() const { return spline(curves::easeInCubic); }
  QVariantList easeOutBack() const { return spline(curves::easeOutBack); }
  QVariantList sheetSlide() const { return spline(curves::sheetSlide); }
  QVariantList barrierFade() const { return spline(curves::barrierFade); }
  // The curve's value at t, for views that compute a value in a binding.
  Q_INVOKABLE static double at(const QVariantList& curve, double t);
};

}  // namespace qirvo::ui
