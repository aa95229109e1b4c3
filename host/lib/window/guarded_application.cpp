#include "host/lib/window/guarded_application.h"

#include <exception>

#include "app/state/async/error_sink.h"

namespace qirvo::host {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    async::reportGuardedError(std::current_exception(), kEventHandlerErrorSource);
    return false;
  }
}

}  // namespace qirvo::host
