#pragma once
// How the VPN controls write values into their log lines: flags as true or
// false, enumerations as "Type.value", records in their text form, durations
// as hours:minutes:seconds with six decimals.
#include <QString>

#include <chrono>
#include <cstdlib>

#include "app/state/enums/enum_kit.h"
#include "app/state/records/value_traits.h"

namespace qirvo::core {

inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

template <enums::Enumeration E>
QString enumQText(E value) {
  return QString::fromStdString(enums::enumText(value));
}

template <class R>
QString recordQText(const R& value) {
  return QString::fromStdString(records::toText(value));
}

inline QString durationText(std::chrono::microseconds d) {
  const long long us = std::llabs(d.count());
  const long long seconds = us / 1000000;
  return QStringLiteral("%1%2:%3:%4.%5")
      .arg(d.count() < 0 ? "-" : "")
      .arg(seconds / 3600)
      .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'))
      .arg(us % 1000000, 6, 10, QLatin1Char('0'));
}

}  // namespace qirvo::core
