#include "app/account/auth_state_notifier.h"

#include "app/state/async/spawn_guarded.h"

namespace qirvo::account {

std::string AuthStateNotifier::encode(const AuthState& s) {
  return s.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

AuthState AuthStateNotifier::decode(const std::string& text) { return AuthState::fromJson(Json::parse(text)); }

QCoro::Task<AuthState> AuthStateNotifier::build() {
  auto storage = ref().read(state::persistStorageProvider);
  storage_ = storage;
  state::ProviderContainer* container = &ref().container();
  auto read = storage->readEntry(kAuthStateKey);
  std::optional<state::PersistedEntry> entry = co_await std::move(read);
  if (entry) {
    const bool expired = entry->expireAt && *entry->expireAt < storage->nowFunction()();
    if (entry->destroyKey || expired) {
      auto removal = storage->remove(kAuthStateKey);
      co_await std::move(removal);
    } else {
      try {
        AuthState stored = decode(entry->value);
        changedWhileLoading_.reset();  // the stored value wins
        co_return stored;
      } catch (...) {
        container->reportError(std::current_exception(), std::string("persisted ") + kAuthStateKey);
      }
    }
  }
  // Nothing usable stored: a change made meanwhile has been written by the
  // storage once the read finished, and stands.
  AuthState result = changedWhileLoading_.value_or(AuthState{});
  changedWhileLoading_.reset();
  co_return result;
}

void AuthStateNotifier::updateState(AuthState next) {
  const state::AsyncValue<AuthState>& current = state();
  if (current.isLoading()) {
    changedWhileLoading_ = next;
  } else if (const AuthState* v = current.valueOrNull(); v && *v == next && !current.hasError()) {
    return;
  }
  setData(next);
  if (storage_) async::spawnGuarded(storage_->write(kAuthStateKey, encode(next)), "AuthStateNotifier write");
}

}  // namespace qirvo::account
