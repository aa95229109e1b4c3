#pragma once
// The local date and time the conflict records carry, read from the injected clock.
#include <QDateTime>

#include "app/state/async/clock.h"

namespace qirvo::network {

inline QDateTime conflictLocalTime(const async::Clock& clock) {
  return QDateTime::fromMSecsSinceEpoch(clock.currentMSecsSinceEpoch());
}

}  // namespace qirvo::network
