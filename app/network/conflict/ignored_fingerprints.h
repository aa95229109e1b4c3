#pragma once
// The fingerprints the user chose to ignore: a set in memory that only grows,
// and its persisted form under "network_conflict_ignored_fingerprints_v1".
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "app/state/provider/provider.h"
#include "app/state/records/collections.h"

namespace qirvo::state {
class PersistStorage;
struct PersistedEntry;
}  // namespace qirvo::state

namespace qirvo::network {

using FingerprintSet = records::Set<QString>;

class IgnoredConflictFingerprints : public state::Notifier<FingerprintSet> {
 public:
  FingerprintSet build() override { return {}; }
  void add(const QString& fingerprint);
  void replaceAll(FingerprintSet fingerprints);
  const FingerprintSet& current() const { return state(); }
};

// The storage calls of the store. A read that fails throws; PersistStorage
// itself reports a failed read of the secure store as no entry.
class FingerprintStorage {
 public:
  virtual ~FingerprintStorage() = default;
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  // Marks the key's read as completed first, so the write is not held back.
  virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
};

class PersistFingerprintStorage final : public FingerprintStorage {
 public:
  explicit PersistFingerprintStorage(std::shared_ptr<state::PersistStorage> storage);
  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;

 private:
  std::shared_ptr<state::PersistStorage> storage_;
};

// The stored set: a JSON array of the fingerprints in ascending order.
class IgnoredFingerprintStore {
 public:
  static constexpr const char* kKey = "network_conflict_ignored_fingerprints_v1";

  explicit IgnoredFingerprintStore(std::shared_ptr<FingerprintStorage> storage);

  // The stored set, empty when nothing (or no list) is stored. Never throws: a
  // failure is logged and gives the empty set.
  QCoro::Task<FingerprintSet> load();
  // Stores the set together with what is stored already, so a set that missed
  // the first load can never shrink the stored one; skipped (logged) when the
  // stored set cannot be read. Never throws.
  QCoro::Task<void> save(FingerprintSet fingerprints);

 private:
  std::shared_ptr<FingerprintStorage> storage_;
};

// Keep-alive.
extern const state::NotifierProvider<IgnoredConflictFingerprints> ignoredConflictFingerprintsProvider;
extern const state::Provider<std::shared_ptr<IgnoredFingerprintStore>> ignoredFingerprintStoreProvider;

}  // namespace qirvo::network
