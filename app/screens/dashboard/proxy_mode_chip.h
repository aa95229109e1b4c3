// What the proxy-mode chip and its menu show: the mode from the effective
// proxy mode, each mode's label and dot colour, and where the menu opens.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>

#include "app/core/lifecycle/proxy_mode.h"
#include "app/state/enums/other_enums.h"

namespace qirvo::screens {

using state::DashboardProxyMode;
using state::ProxyModeChipMode;

// tun when TUN is on, else systemProxy when the system proxy is, else manual.
ProxyModeChipMode effectiveChipMode(const core::ProxyModeState& mode);
DashboardProxyMode toDashboardMode(ProxyModeChipMode mode);
ProxyModeChipMode toChipMode(DashboardProxyMode mode);

// The texts of the current language; TUN keeps its own name beside a
// translation ("虚拟网卡 (TUN)").
QString modeLabel(ProxyModeChipMode mode);
// The dot's colour; manual takes the theme's outline colour.
QColor modeColor(ProxyModeChipMode mode, const QColor& outline);

inline constexpr double kProxyModeMenuMinWidth = 126;
inline constexpr double kProxyModeMenuMargin = 8;
// The menu's left, top and width (its height is its own) for the chip's box in
// the overlay's coordinates: at least 126 wide, its right edge on the chip's,
// kept 8 from the overlay's left (and right when there is room), 4 below.
QRectF proxyModeMenuGeometry(const QRectF& chip, double overlayWidth);

}  // namespace qirvo::screens
