/*
 * Turns a measured delay into the icon, progress ring or text a card draws, by testing for none,
 * zero, positive and negative in turn and returning at the first match. Colours are blended in
 * integer arithmetic.
 */
#include "app/proxies/delay/delay_label.h"

#include "app/l10n/message_lookup.h"
#include "app/proxies/models/proxy_models.h"

namespace qirvo::proxies {
namespace {

// In whole numbers, so a half rounds up the same way everywhere.
int mixChannel(int from, int to) { return (from * (100 - kDelayColorMixPercent) + to * kDelayColorMixPercent + 50) / 100; }

// The red channel 0x4C (76) becomes (76 * 82 + 255 * 18 + 50) / 100 = 108 on a dark theme, and 62
// on a light one, where the target is 0.
QColor mixed(QColor base, bool darkTheme) {
  const int target = darkTheme ? 255 : 0;
  return QColor(mixChannel(base.red(), target), mixChannel(base.green(), target), mixChannel(base.blue(), target));
}

}  // namespace

DelayLabelContent proxyDelayLabel(std::optional<std::int64_t> value, const std::string& proxyName, bool darkTheme) {
  DelayLabelContent c;
  if (!value) {
    c.kind = DelayLabelContent::Kind::icon;
    c.iconCodePoint = 62922;
    return c;
  }
  if (*value == 0) {
    c.kind = DelayLabelContent::Kind::progress;
    c.strokeWidth = 2;
    return c;
  }
  c.kind = DelayLabelContent::Kind::text;
  c.scaleDown = true;
  if (*value > 0) {
    c.text = QString::number(*value) + QStringLiteral(" ms");
    c.semibold = true;
    c.color = mixed(*value < kDelayAmberFromMs ? QColor(0x4C, 0xAF, 0x50) : QColor(0xC5, 0x7F, 0x0A), darkTheme);
    return c;
  }
  c.text = isBuiltInProxyName(proxyName) ? QStringLiteral("-") : l10n::lookupMessage(QStringLiteral("Timeout"), QStringLiteral("delayTimeout"));
  return c;
}

}  // namespace qirvo::proxies
