#pragma once
// Small pieces the conflict parts share: their log tag, the local time their
// records carry (from the injected clock) and the text of a caught failure.
#include <QDateTime>
#include <QString>

#include <exception>
#include <initializer_list>
#include <string_view>

#include "app/state/async/clock.h"
#include "app/state/enums/enum_kit.h"

namespace qirvo::network {

inline const QString kConflictLogTag = QStringLiteral("NET_CONFLICT");

inline QDateTime conflictLocalTime(const async::Clock& clock) {
  return QDateTime::fromMSecsSinceEpoch(clock.currentMSecsSinceEpoch());
}

inline QString failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// The enumeration value's name, e.g. "environmentSnapshot".
template <class E>
QString enumText(E value) {
  const std::string_view name = enums::enumName(value);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Whether the text holds one of the (UTF-8) parts.
inline bool containsAny(const QString& text, std::initializer_list<const char*> parts) {
  for (const char* part : parts)
    if (text.contains(QString::fromUtf8(part))) return true;
  return false;
}

}  // namespace qirvo::network
