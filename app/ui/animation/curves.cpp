/*
 * Computes the height of an easing curve at a given time. Both axes of the curve depend on a
 * parameter s, so transform first solves x(s) = t and then reads y at that s.
 */
#include "app/ui/animation/curves.h"

#include <QPointF>
#include <algorithm>
#include <cmath>

namespace qirvo::ui {

namespace {
double bezier(double a, double b, double t) {
  const double u = 1 - t;
  // The end points are fixed at 0 and 1, so the first term drops out and the last has no control
  // value.
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}
double bezierSlope(double a, double b, double t) {
  const double u = 1 - t;
  return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}
}  // namespace

double CubicCurve::transform(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0 || t == 1) return t;
  // x(s) is monotonic for control x in [0, 1]: Newton steps, bisection when flat.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double err = bezier(x1, x2, s) - t;
    if (std::fabs(err) < 1e-9) break;
    const double slope = bezierSlope(x1, x2, s);
    if (std::fabs(slope) < 1e-6) break;
    s = std::clamp(s - err / slope, 0.0, 1.0);
  }
  double lo = 0, hi = 1;
  // Does nothing once Newton has converged; otherwise it halves [0, 1] afresh.
  for (int i = 0; i < 60 && std::fabs(bezier(x1, x2, s) - t) >= 1e-9; ++i) {
    s = (lo + hi) / 2;
    (bezier(x1, x2, s) < t ? lo : hi) = s;
  }
  // May leave [0, 1]: easeOutBack has a control y of 1.275 and overshoots.
  return bezier(y1, y2, s);
}

QEasingCurve CubicCurve::easing() const {
  QEasingCurve c(QEasingCurve::BezierSpline);
  c.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return c;
}

double Curves::at(const QVariantList& curve, double t) {
  if (curve.size() < 4) return t;
  return CubicCurve{curve[0].toDouble(), curve[1].toDouble(), curve[2].toDouble(), curve[3].toDouble()}.transform(t);
}

}  // namespace qirvo::ui
