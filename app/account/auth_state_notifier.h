// The login session behind authStateProvider, persisted under "auth_state".
// Its build waits for the stored value and yields it, or the empty AuthState
// when nothing usable is stored; every later change is written back.
#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>

#include "app/account/auth_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/provider.h"

namespace qirvo::account {

inline constexpr const char* kAuthStateKey = "auth_state";

class AuthStateNotifier : public state::AsyncNotifier<AuthState> {
 public:
  QCoro::Task<AuthState> build() override;

  // Replaces the session; an equal session changes nothing and writes nothing.
  void updateState(AuthState next);

  static std::string encode(const AuthState& s);
  static AuthState decode(const std::string& text);

 private:
  std::shared_ptr<state::PersistStorage> storage_;
  // A change made while the first read runs: it stands when nothing was stored.
  std::optional<AuthState> changedWhileLoading_;
};

inline const state::AsyncNotifierProvider<AuthStateNotifier> authStateProvider{"authStateProvider",
                                                                               state::Lifetime::keepAlive};

}  // namespace qirvo::account
