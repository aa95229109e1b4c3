// The seam between notifiers and persistent storage: a notifier binds its
// state to a logical key; the binding reads the stored value once and writes
// the encoded state after every change. The storage itself (the envelope in the
// secure store, the held-back writes) lives behind PersistBackend.
//
//   class ConfigStore : public Notifier<Config> {
//     Config build() override {
//       loaded_ = bindPersistence(*this, &ref().container(), storage, "config",
//                                  [](const Config& c) { return c.toJson().dump(); },
//                                  [](const std::string& s) { return Config::fromJson(Json::parse(s)); });
//       return Config{};          // the default state; the stored value replaces it when read
//     }
//     void save(Config c) { setState(std::move(c)); }   // written by the binding
//   };
#pragma once

#include <QDateTime>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/state/provider/provider.h"

namespace qirvo::state {

struct PersistedEntry {
  std::string value;
  std::optional<std::string> destroyKey;
  std::optional<QDateTime> expireAt;
};

class PersistBackend {
 public:
  virtual ~PersistBackend() = default;
  virtual QCoro::Task<std::optional<PersistedEntry>> readEntry(std::string key) = 0;
  virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
  virtual QCoro::Task<void> remove(std::string key) = 0;
};

// One notifier's binding. It completes when the first read (and its clean-up)
// is done; the start-up preload and the stores wait for that.
template <class S>
class PersistBinding : public std::enable_shared_from_this<PersistBinding<S>> {
 public:
  using Encode = std::function<std::string(const S&)>;
  using Decode = std::function<S(const std::string&)>;
  using Apply = std::function<void(S)>;
  using Clock = std::function<QDateTime()>;

  PersistBinding(std::shared_ptr<PersistBackend> storage, std::string key, Encode encode, Decode decode,
                 ProviderContainer* container, Clock now)
      : storage_(std::move(storage)),
        key_(std::move(key)),
        encode_(std::move(encode)),
        decode_(std::move(decode)),
        container_(container ? container->lifetime() : nullptr),
        now_(std::move(now)),
        waits_(std::make_shared<AsyncWaitList>()) {}

  const std::string& key() const { return key_; }
  bool loaded() const { return loaded_; }
  QCoro::Task<void> whenLoaded() {
    auto self = this->shared_from_this();
    while (!self->loaded_) co_await AsyncWaitList::Awaiter{self->waits_.get()};
  }

  // Starts the first read; apply puts a stored value into the state.
  void start(Apply apply) {
    apply_ = std::move(apply);
    run(this->shared_from_this());
  }
  // Every change of the state from the binding on.
  void changed(const S& state) {
    if (applying_) return;  // the value just read need not go back
    writeOut(this->shared_from_this(), encode_(state));
  }
  void detach() { apply_ = nullptr; }

 private:
  static QCoro::Task<void> run(std::shared_ptr<PersistBinding> self) {
    std::optional<PersistedEntry> entry;
    try {
      entry = co_await self->storage_->readEntry(self->key_);
    } catch (...) {
      entry.reset();
    }
    if (entry) {
      if (entry->destroyKey || (entry->expireAt && *entry->expireAt < self->now_())) {
        try {
          co_await self->storage_->remove(self->key_);
        } catch (...) {
        }
      } else if (self->writesRunning_ == 0 && self->apply_) {
        try {
          S value = self->decode_(entry->value);
          self->applying_ = true;
          self->apply_(std::move(value));
          self->applying_ = false;
        } catch (...) {
          self->applying_ = false;
          self->report(std::current_exception(), "persisted ");
        }
      }
    }
    self->loaded_ = true;
    self->waits_->resumeAll();
  }
  static QCoro::Task<void> writeOut(std::shared_ptr<PersistBinding> self, std::string text) {
    ++self->writesRunning_;
    try {
      co_await self->storage_->write(self->key_, std::move(text));
    } catch (...) {
      self->report(std::current_exception(), "persist ");
    }
    --self->writesRunning_;
  }

  // The container may be gone by the time a read or write ends.
  void report(std::exception_ptr error, const char* what) const {
    if (ProviderContainer* c = container_ ? container_->container : nullptr) c->reportError(error, what + key_);
  }

  std::shared_ptr<PersistBackend> storage_;
  std::string key_;
  Encode encode_;
  Decode decode_;
  std::shared_ptr<const ContainerLifetime> container_;
  Clock now_;
  Apply apply_;
  std::shared_ptr<AsyncWaitList> waits_;
  bool loaded_ = false;
  bool applying_ = false;
  int writesRunning_ = 0;
};

// Binds a notifier's state to a logical key; call it from the notifier's build.
template <class S>
std::shared_ptr<PersistBinding<S>> bindPersistence(Notifier<S>& notifier, ProviderContainer* container,
                                                   std::shared_ptr<PersistBackend> storage, std::string key,
                                                   typename PersistBinding<S>::Encode encode,
                                                   typename PersistBinding<S>::Decode decode,
                                                   typename PersistBinding<S>::Clock now = [] {
                                                     return QDateTime::currentDateTimeUtc();
                                                   }) {
  auto binding = std::make_shared<PersistBinding<S>>(std::move(storage), std::move(key), std::move(encode),
                                                     std::move(decode), container, std::move(now));
  notifier.installPersistence([binding](std::function<void(S)> apply) { binding->start(std::move(apply)); },
                              [binding](const S& state) { binding->changed(state); });
  return binding;
}

}  // namespace qirvo::state
