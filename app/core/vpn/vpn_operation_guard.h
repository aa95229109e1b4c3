#pragma once
// Numbers the VPN start and stop operations and lets one start, stop or
// restore body run at a time. An operation keeps the number it took (its
// ticket); once the sequence has moved past it, it is superseded and changes
// no state when it returns.
#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <type_traits>

#include "app/state/async/completer.h"
#include "app/state/async/with_timeout.h"
#include "app/state/enums/core_enums.h"

namespace qirvo::core {

class VpnOperationGuard {
 public:
  struct ResolvedPhase {
    state::VpnPhase phase = state::VpnPhase::stopped;
    std::optional<std::int64_t> startMs;
    bool operator==(const ResolvedPhase&) const = default;
  };

  int sequence() const { return sequence_; }
  std::optional<int> pendingStart() const { return pendingStart_; }
  std::optional<int> pendingStop() const { return pendingStop_; }
  bool isRunning() const { return running_.has_value(); }
  bool isCurrent(int ticket) const { return sequence_ == ticket; }

  int newStartOperation();
  int newStopOperation();
  // False when no start is pending; else supersedes it.
  bool cancelPendingStart();
  void clearPendingStart() { pendingStart_.reset(); }
  void clearPendingStop() { pendingStop_.reset(); }
  void invalidate();

  // The platform's report merged with the pending requests, which take
  // precedence over it.
  ResolvedPhase resolvePhase(std::optional<std::int64_t> presentStart, state::VpnPhase platformPhase,
                             std::optional<std::int64_t> platformStart);

  // Waits while another body runs (a woken waiter looks again, since another
  // may have taken the turn first), then runs `body()`; its value or error
  // passes to the caller.
  template <typename F>
  auto runExclusive(F body) -> std::invoke_result_t<F&> {
    using T = typename std::invoke_result_t<F&>::value_type;
    while (running_) {
      auto busy = running_->future();
      co_await busy;
    }
    async::Completer<void> mine;
    running_ = mine;
    async::Outcome<T> outcome = co_await async::detail::captureOutcome<T>(body());
    running_.reset();
    mine.complete();
    co_return std::move(outcome).value();
  }

 private:
  int sequence_ = 0;
  std::optional<int> pendingStart_;
  std::optional<int> pendingStop_;
  std::optional<async::Completer<void>> running_;
};

}  // namespace qirvo::core
