#pragma once
// The storage behind the persistence of notifier state: each value lives in the
// secure store under the logical key with a fixed prefix, wrapped in a compact
// envelope {"value":<text>,"destroyKey":null,"expireAt":null}. Writes that
// arrive before a key's first read has finished are held back (latest wins) and
// written only when the read found nothing; expired entries are purged at
// creation.
//
//   auto storage = PersistStorage::create(secureStorage);
//   auto binding = bindPersistence(*this, &ref().container(), storage, "config", encode, decode,
//                                  storage->nowFunction());
#include <QDateTime>
#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/state/async/clock.h"
#include "app/state/persist/secure_storage.h"
#include "app/state/provider/persist_binding.h"
#include "app/state/records/value_traits.h"

namespace qirvo::state {

// Marks provider state among the secure store's keys. Stored data depends on it:
// never change it.
inline constexpr const char* kPersistKeyPrefix = "qirvo_persist.";

class PersistStorage : public PersistBackend, public std::enable_shared_from_this<PersistStorage> {
 public:
  // Starts the purge of expired entries (not awaited). `clock` gives "now" for
  // expiry; the system clock when null.
  static std::shared_ptr<PersistStorage> create(std::shared_ptr<SecureStorage> secureStorage,
                                                std::shared_ptr<const async::Clock> clock = nullptr);

  static std::string storageKey(const std::string& key);
  static std::optional<PersistedEntry> decodeEntry(const std::string& text);
  static std::string encodeEntry(const std::string& value);

  QCoro::Task<std::optional<PersistedEntry>> readEntry(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;
  void markReadCompleted(const std::string& key);
  QCoro::Task<void> writeEntry(std::string storageKey, std::string value);
  QCoro::Task<void> purgeExpired();

  // Whether the key's first read has completed (or was marked so).
  bool readCompleted(const std::string& key) const { return readCompleted_.count(storageKey(key)) > 0; }
  // "now" for the bindings, so that expiry there and in the purge agree.
  std::function<QDateTime()> nowFunction() const;
  const std::shared_ptr<SecureStorage>& secureStorage() const { return secure_; }

 private:
  PersistStorage(std::shared_ptr<SecureStorage> secureStorage, std::shared_ptr<const async::Clock> clock);

  std::shared_ptr<SecureStorage> secure_;
  std::shared_ptr<const async::Clock> clock_;
  std::set<std::string> readCompleted_;
  std::map<std::string, std::string> heldBack_;  // storage key -> latest value written before its read
};

// A JSON object kept directly under an unprefixed key, without envelope.
// None when nothing is stored or the text is not a JSON object (logged).
QCoro::Task<std::optional<records::Json>> readStoredJson(SecureStorage& storage, std::string key);
// The result of SecureStorage::write.
QCoro::Task<bool> writeStoredJson(SecureStorage& storage, std::string key, records::Json value);

}  // namespace qirvo::state
