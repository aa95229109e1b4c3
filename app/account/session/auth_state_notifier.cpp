/*
 * Ties the login session to persistent storage: build binds the encoder, decoder and empty
 * fallback to the key and waits for the first value, and updateState publishes later sessions.
 */
#include "app/account/session/auth_state_notifier.h"

namespace qirvo::account {

std::string AuthStateNotifier::encode(const AuthState& s) {
  // Invalid UTF-8 is replaced with U+FFFD; the default handler would make dump throw.
  return s.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

AuthState AuthStateNotifier::decode(const std::string& text) { return AuthState::fromJson(Json::parse(text)); }

QCoro::Task<AuthState> AuthStateNotifier::build() {
  auto storage = ref().read(state::persistStorageProvider);
  auto start = bindPersistence(storage, kAuthStateKey, &AuthStateNotifier::encode, &AuthStateNotifier::decode,
                               storage->nowFunction(), AuthState{});
  AuthState first = co_await std::move(start);
  co_return first;
}

void AuthStateNotifier::updateState(AuthState next) {
  const state::AsyncValue<AuthState>& current = state();
  // Only a settled value is compared: while loading or failed, even an equal session is published.
  if (!current.isLoading() && !current.hasError()) {
    if (const AuthState* v = current.valueOrNull(); v && *v == next) return;
  }
  setData(std::move(next));
}

}  // namespace qirvo::account
