/*
 * Pure functions that turn the proxy state into the chip's mode, a mode into its text and colour,
 * and the chip's box into the menu's place.
 */
#include "app/screens/dashboard/proxy_mode_chip.h"

#include <algorithm>

#include "app/l10n/messages.h"

namespace qirvo::screens {

ProxyModeChipMode effectiveChipMode(const core::ProxyModeState& mode) {
  if (mode.tunEnabled) return ProxyModeChipMode::tun;
  if (mode.systemProxy) return ProxyModeChipMode::systemProxy;
  return ProxyModeChipMode::manual;
}

// The two enumerations list the same values in the same order.
DashboardProxyMode toDashboardMode(ProxyModeChipMode mode) {
  // The mapping goes by position, so reordering or extending only one enumeration would select a
  // wrong mode or read past the end.
  return enums::enumValues<DashboardProxyMode>()[enums::enumIndex(mode)];
}
ProxyModeChipMode toChipMode(DashboardProxyMode mode) {
  return enums::enumValues<ProxyModeChipMode>()[enums::enumIndex(mode)];
}

QString modeLabel(ProxyModeChipMode mode) {
  const l10n::Messages m;
  switch (mode) {
    case ProxyModeChipMode::tun: {
      const QString tun = m.tun();
      // A language whose own word is already "TUN" gets no suffix, which would read "TUN (TUN)".
      return tun == QLatin1String("TUN") ? tun : tun + QStringLiteral(" (TUN)");
    }
    case ProxyModeChipMode::systemProxy: return m.systemProxy();
    case ProxyModeChipMode::manual: return m.manualProxyMode();
  }
  return {};
}

QColor modeColor(ProxyModeChipMode mode, const QColor& outline) {
  switch (mode) {
    case ProxyModeChipMode::tun: return QColor(0x4C, 0xAF, 0x50);
    case ProxyModeChipMode::systemProxy: return QColor(0x21, 0x96, 0xF3);
    case ProxyModeChipMode::manual: return outline;
  }
  return outline;
}

QRectF proxyModeMenuGeometry(const QRectF& chip, double overlayWidth) {
  const double width = std::max(chip.width(), kProxyModeMenuMinWidth);
  // std::clamp requires a low bound no greater than the high one. With a width of 126 in an
  // overlay 130 wide, 130 - 126 - 8 gives -4, so the margin 8 is used instead.
  const double maxLeft = std::max(kProxyModeMenuMargin, overlayWidth - width - kProxyModeMenuMargin);
  // A chip at 300, 100 wide, in an overlay 400 wide gives 300 + 100 - 126 = 274, which is cut to
  // the limit 266.
  const double left = std::clamp(chip.left() + chip.width() - width, kProxyModeMenuMargin, maxLeft);
  return QRectF(left, chip.top() + chip.height() + 4, width, 0);
}

}  // namespace qirvo::screens
