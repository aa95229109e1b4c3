// The login session behind authStateProvider, persisted under "auth_state".
// Its build waits for the stored value and yields it, or the empty AuthState
// when nothing usable is stored; every later change is written back, and a
// failed state deletes the stored session.
#pragma once

#include <QCoroTask>
#include <string>

#include "app/account/session/auth_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/async_persist_binding.h"
#include "app/state/provider/provider.h"

namespace qirvo::account {

inline constexpr const char* kAuthStateKey = "auth_state";

class AuthStateNotifier : public state::PersistedAsyncNotifier<AuthState> {
 public:
  QCoro::Task<AuthState> build() override;

  // Replaces the session; an equal session changes nothing and writes nothing.
  void updateState(AuthState next);

  static std::string encode(const AuthState& s);
  static AuthState decode(const std::string& text);
};

inline const state::AsyncNotifierProvider<AuthStateNotifier> authStateProvider{"authStateProvider",
                                                                               state::Lifetime::keepAlive};

}  // namespace qirvo::account
