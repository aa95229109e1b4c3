#pragma once
// Cancellation of asynchronous work, by the standard stop token: whoever may end
// the work holds a std::stop_source, the work gets its std::stop_token.
//
//   QCoro::Task<int> fetch(std::stop_token stop) {
//     co_await sleepFor(timers, 1s, stop);            // throws CancelledError once stopped
//     int v = co_await reply.future().until(stop);    // likewise
//     throwIfStopRequested(stop);                     // between steps of its own
//   }
//
// withTimeout requests the stop of the work it timed out, whenAll of the rest once
// one task has failed. Awaiting with a token never resumes inside request_stop():
// the stopped coroutine is resumed through the event loop, as a settled one is.
#include <stdexcept>
#include <stop_token>

namespace qirvo::async {

// The work was asked to stop before it finished.
class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("Cancelled") {}
  using std::runtime_error::runtime_error;
};

inline void throwIfStopRequested(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancelledError();
}

}  // namespace qirvo::async
