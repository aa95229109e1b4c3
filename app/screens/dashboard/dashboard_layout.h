// How the dashboard's column adapts to the size it is given, the start
// button's size from the window's height, and the start button's status block.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "app/state/enums/core_enums.h"

namespace qirvo::screens {

// How the column's children share the height they are given.
enum class ColumnArrangement { packed, centred, spread };

struct DashboardLayout {
  double t = 0;  // 0 up to a body 620 high, 1 from 880
  double columnWidth = 0;
  double sideInset = 24;
  double verticalInset = 16;  // above and below
  bool tall = false;
  double minColumnHeight = 0;  // 0 unless tall
  ColumnArrangement arrangement = ColumnArrangement::packed;
  double spaceBeforeCards = 34;
};

// From the body's width and height; the TV page's column may be wider.
DashboardLayout dashboardLayout(double width, double height, bool tv);

// Where the first child starts and the space between children, for children
// of contentHeight in all (count of them shown) in a column of columnHeight.
struct ColumnPlacement {
  double top = 0;
  double spacing = 0;
};
ColumnPlacement columnPlacement(ColumnArrangement arrangement, double columnHeight, double contentHeight, int count);

struct StartButtonMetrics {
  double diameter = 152;
  double spaceAbove = 20;
  double spaceBelow = 16;  // between the circle and the status block
};

// From the height of the window's view, not of the page body.
StartButtonMetrics startButtonMetrics(double viewHeight);

// hh:mm:ss, each cut to two digits; from 100 hours on the cap 99:59:59.
QString runningTimeText(std::int64_t milliseconds);

enum class StatusLabel { switching, connected, connecting, disconnecting, disconnected };
enum class StatusSecondLine { ring, runningTime, tapToConnect };

struct StartButtonStatus {
  StatusLabel label = StatusLabel::disconnected;
  StatusSecondLine secondLine = StatusSecondLine::tapToConnect;
};

// switching: a dashboard mode switch runs that began while the VPN was up.
StartButtonStatus startButtonStatus(bool switching, std::optional<std::int64_t> runningTime, state::VpnPhase phase);
QString statusLabelText(StatusLabel label);

}  // namespace qirvo::screens
