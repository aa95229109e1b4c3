#include "app/state/async/async_lock.h"

#include "app/state/async/call_soon.h"

namespace qirvo::async {

void AsyncLock::State::release() {
  if (waiters.empty()) {
    locked = false;
    return;
  }
  // Ownership moves to the oldest waiter now; `locked` stays set so nobody barges in
  // before it runs.
  auto next = waiters.front();
  waiters.pop_front();
  callSoon([next] { next.resume(); });
}

}  // namespace qirvo::async
