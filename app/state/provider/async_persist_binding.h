// Persistence for a notifier whose state is asynchronous. The first read is the
// plain binding's (persist_binding.h): an entry with a destroy marker or past
// its expiry is deleted, an undecodable one is reported and left in place. The
// build then starts from the stored value, which beats a change made while the
// read ran; with nothing usable stored, from the latest such change (which the
// storage writes once the read has finished), else from the fallback. After
// that, a state holding a value is written, a loading state writes nothing and
// a failed state deletes the stored value.
//
//   class SessionNotifier : public PersistedAsyncNotifier<Session> {
//     QCoro::Task<Session> build() override {
//       auto start = bindPersistence(storage, "session", encode, decode, now, Session{});
//       co_return co_await std::move(start);
//     }
//     void sign(Session s) { setData(std::move(s)); }   // persisted
//   };
#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>

#include "app/state/async/spawn_guarded.h"
#include "app/state/provider/persist_binding.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

template <class S>
class PersistedAsyncNotifier : public AsyncNotifier<S> {
 public:
  using Binding = PersistBinding<S>;

  // Whether the first read has finished.
  bool persistenceLoaded() const { return binding_ && binding_->loaded(); }

 protected:
  // Call from build and await: the state to start from.
  QCoro::Task<S> bindPersistence(std::shared_ptr<PersistBackend> storage, std::string key,
                                 typename Binding::Encode encode, typename Binding::Decode decode,
                                 typename Binding::Clock now, S fallback) {
    ProviderContainer* container = &this->ref().container();
    auto stored = std::make_shared<std::optional<S>>();
    auto latest = std::make_shared<std::optional<S>>();
    auto binding = std::make_shared<Binding>(storage, key, std::move(encode), std::move(decode), container,
                                             std::move(now));
    storage_ = storage;
    key_ = key;
    binding_ = binding;
    latestWhileLoading_ = latest;
    binding->start([stored](S value) { *stored = std::move(value); });
    auto loaded = binding->whenLoaded();
    co_await std::move(loaded);
    if (*stored) co_return std::move(**stored);
    if (*latest) co_return std::move(**latest);
    co_return fallback;
  }

  // Every change of the state goes through here (it hides the base's).
  void setState(AsyncValue<S> next) {
    AsyncNotifier<S>::setState(next);
    if (!binding_) return;
    if (const S* value = next.valueOrNull(); value && !next.isLoading() && !next.hasError()) {
      if (!binding_->loaded() && latestWhileLoading_) *latestWhileLoading_ = *value;
      binding_->changed(*value);
    } else if (next.hasError()) {
      async::spawnGuarded(removeStored(storage_, key_), "persist delete " + key_);
    }
  }
  void setData(S value) { setState(AsyncValue<S>::data(std::move(value))); }

 private:
  // The storage holds writes back again after a delete until the key is read:
  // read it at once, so the next state with a value is written.
  static QCoro::Task<void> removeStored(std::shared_ptr<PersistBackend> storage, std::string key) {
    auto removal = storage->remove(key);
    co_await std::move(removal);
    auto reread = storage->readEntry(key);
    co_await std::move(reread);
  }

  std::shared_ptr<PersistBackend> storage_;
  std::string key_;
  std::shared_ptr<Binding> binding_;
  std::shared_ptr<std::optional<S>> latestWhileLoading_;
};

}  // namespace qirvo::state
