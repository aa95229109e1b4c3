// The sign-in check that start-up, the VPN controls and the configuration
// apply read. The full account service (login, token checks, logout) grows
// around it; until then this is the one place that turns the auth state into
// "signed in".
#pragma once

#include "app/account/auth_state.h"
#include "app/account/auth_state_notifier.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::account {

class AuthService {
 public:
  explicit AuthService(state::ProviderContainer& container) : container_(&container) {}

  // True when the latest auth state (kept through a reload or an error that
  // follows it) holds an app token; false while the stored state is still
  // being read for the first time.
  bool isLoggedIn() const {
    const auto value = container_->read(authStateProvider);
    const AuthState* auth = value.valueOrNull();
    return auth && auth->isLoggedIn();
  }

 private:
  state::ProviderContainer* container_;
};

}  // namespace qirvo::account
