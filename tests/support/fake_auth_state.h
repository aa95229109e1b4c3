#pragma once
// The auth state of a test's container without the persistent store: the
// notifier's build yields the given state at once, or waits until `release`.
#include <optional>
#include <utility>

#include "app/account/session/auth_state.h"
#include "app/account/session/auth_state_notifier.h"
#include "app/state/async/completer.h"
#include "app/state/provider/provider.h"

namespace qirvo::test {

class FakeAuthStateNotifier : public account::AuthStateNotifier {
 public:
  explicit FakeAuthStateNotifier(std::optional<account::AuthState> initial) : initial_(std::move(initial)) {}

  QCoro::Task<account::AuthState> build() override {
    if (initial_) co_return *initial_;
    co_return co_await gate_.future();
  }
  // Ends a build that waits (constructed without a state).
  void release(account::AuthState state) { gate_.complete(std::move(state)); }
  void set(account::AuthState state) { setData(std::move(state)); }

 private:
  std::optional<account::AuthState> initial_;
  async::Completer<account::AuthState> gate_;
};

inline account::AuthState signedInState(std::string token = "token") {
  return account::AuthState{.userId = "u1", .appToken = std::move(token), .expiresAt = 0, .userInfo = std::nullopt};
}

// An override of authStateProvider; no state means the first read never ends
// until the test releases it.
inline state::Override authStateOverride(std::optional<account::AuthState> initial) {
  return account::authStateProvider.overrideWith(
      [initial] { return std::make_shared<FakeAuthStateNotifier>(initial); });
}

}  // namespace qirvo::test
