/*
 * Computes the dashboard's measurements and status texts from plain numbers and states, without
 * touching any view. One height share between 0 and 1 drives both the column's spacing and the
 * start button's size, so they grow together as the window gets taller. The column's arrangement
 * is chosen first and then turned into offsets by columnPlacement() once the content's height is
 * known.
 */
#include "app/screens/dashboard/dashboard_layout.h"

#include <algorithm>
#include <cmath>

#include "app/l10n/messages.h"

namespace qirvo::screens {

namespace {
// 620 and below gives 0, 750 gives 0.5, 880 and above gives 1.
double heightShare(double height) { return std::clamp((height - 620) / 260, 0.0, 1.0); }
}  // namespace

DashboardLayout dashboardLayout(double width, double height, bool tv) {
  DashboardLayout l;
  l.t = heightShare(height);
  const double limit = tv ? 720 : 520;
  // The outer max keeps the width from going negative in a window narrower than its two insets.
  l.columnWidth = std::max(0.0, std::min(limit, width - 2 * l.sideInset));
  l.verticalInset = 16 + 8 * l.t;
  l.tall = height > 620;
  // At a height of 750 the share is 0.5, so the column is at least 750 - 84 = 666 high.
  l.minColumnHeight = l.tall ? height - (72 + 24 * l.t) : 0;
  // 620 is packed, 700 centred, 820 spread; spreading starts before the height share reaches 1.
  l.arrangement = height >= 820 ? ColumnArrangement::spread
                  : l.tall      ? ColumnArrangement::centred
                                : ColumnArrangement::packed;
  l.spaceBeforeCards = 34 + 18 * l.t;
  return l;
}

ColumnPlacement columnPlacement(ColumnArrangement arrangement, double columnHeight, double contentHeight, int count) {
  // Content taller than the column leaves no free space instead of a negative offset.
  const double free = std::max(0.0, columnHeight - contentHeight);
  switch (arrangement) {
    case ColumnArrangement::packed: return {};
    case ColumnArrangement::centred: return {free / 2, 0};
    case ColumnArrangement::spread: {
      // With 90 free and two items the gap is 30: before the first, between them, and left over at
      // the end.
      const double gap = count > 0 ? free / (count + 1) : free / 2;
      return {gap, gap};
    }
  }
  return {};
}

StartButtonMetrics startButtonMetrics(double viewHeight) {
  const double t = heightShare(viewHeight);
  return {152 + 12 * t, 20 + 12 * t, 16 + 8 * t};
}

QString runningTimeText(std::int64_t milliseconds) {
  const double x = static_cast<double>(milliseconds) / 1000;
  const double hours = std::floor(x / 3600);
  // From 100 hours on the text stays at its largest value, since the hours have only two digits.
  if (hours > 99) return QStringLiteral("99:59:59");
  // Keeps the last two characters: 7 becomes "07", and 42 becomes "042" and then "42".
  auto two = [](double v) { return (QStringLiteral("0") + QString::number(static_cast<std::int64_t>(v))).right(2); };
  // 3725000 ms is 3725 s, which gives 01:02:05.
  return two(hours) + ':' + two(std::floor(std::fmod(x / 60, 60))) + ':' + two(std::floor(std::fmod(x, 60)));
}

// The order sets the priority: switching hides everything else, and a running time counts as
// connected whatever the phase says. The phase matters only when there is no running time.
StartButtonStatus startButtonStatus(bool switching, std::optional<std::int64_t> runningTime, state::VpnPhase phase) {
  using state::VpnPhase;
  if (switching) return {StatusLabel::switching, StatusSecondLine::ring};
  if (runningTime) return {StatusLabel::connected, StatusSecondLine::runningTime};
  if (phase == VpnPhase::starting) return {StatusLabel::connecting, StatusSecondLine::ring};
  if (phase == VpnPhase::stopping) return {StatusLabel::disconnecting, StatusSecondLine::ring};
  return {StatusLabel::disconnected, StatusSecondLine::tapToConnect};
}

QString statusLabelText(StatusLabel label) {
  const l10n::Messages m;
  switch (label) {
    case StatusLabel::switching: return m.switchingProxyMode();
    case StatusLabel::connected: return m.connected();
    case StatusLabel::connecting: return m.connecting();
    case StatusLabel::disconnecting: return m.disconnecting();
    case StatusLabel::disconnected: return m.disconnected();
  }
  return {};
}

}  // namespace qirvo::screens
