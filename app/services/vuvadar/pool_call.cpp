#include "app/services/vuvadar/pool_call.h"

#include <memory>

namespace qirvo::services {

QObject* threadReceiver() {
  // Made on first use by each thread, so it lives there; gone with the thread.
  thread_local const std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
  return receiver.get();
}

}  // namespace qirvo::services
