/*
 * Keeps the fingerprints of conflicts that are to be ignored, both as in-memory state and as a
 * JSON array of strings in persistent storage. The two halves are separate: changing the
 * notifier's set writes nothing by itself, and a caller has to pass the set to the store's save.
 * load and save catch their errors and log them, so a storage failure reaches the caller as an
 * empty set or a skipped write.
 */
#include "app/network/conflict/conflict_support.h"
#include "app/network/conflict/ignored_fingerprints.h"

#include <algorithm>

#include "app/shell/logging/app_logger.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/persist_storage.h"

namespace qirvo::network {

namespace {

// Elements that are not strings are skipped and duplicates collapse, so ["a", 3, "a"] gives just
// a. JSON of another shape gives an empty set, while text that does not parse throws; load and
// save each handle that in their own way.
FingerprintSet decodeFingerprints(const std::string& value) {
  if (value.empty()) return {};
  const records::Json json = records::Json::parse(value);  // throws on text that is not JSON
  if (!json.is_array()) return {};
  FingerprintSet::Builder set;
  for (const records::Json& item : json)
    if (item.is_string()) set.insert(QString::fromStdString(item.get<std::string>()));
  return std::move(set).build();
}

}  // namespace

void IgnoredConflictFingerprints::add(const QString& fingerprint) { setState(state().with(fingerprint)); }

// Replaces without merging: a fingerprint added earlier is lost unless the new set contains it.
void IgnoredConflictFingerprints::replaceAll(FingerprintSet fingerprints) { setState(std::move(fingerprints)); }

PersistFingerprintStorage::PersistFingerprintStorage(std::shared_ptr<state::PersistStorage> storage)
    : storage_(std::move(storage)) {}

QCoro::Task<std::optional<std::string>> PersistFingerprintStorage::read(std::string key) {
  // The local copy keeps the storage alive across the suspension, even if this object is destroyed
  // meanwhile.
  const std::shared_ptr<state::PersistStorage> storage = storage_;
  const std::optional<state::PersistedEntry> entry = co_await storage->readEntry(std::move(key));
  if (!entry) co_return std::nullopt;
  co_return entry->value;
}

QCoro::Task<void> PersistFingerprintStorage::write(std::string key, std::string value) {
  const std::shared_ptr<state::PersistStorage> storage = storage_;
  // Needs the key before the next line moves it away.
  storage->markReadCompleted(key);
  co_await storage->write(std::move(key), std::move(value));
}

IgnoredFingerprintStore::IgnoredFingerprintStore(std::shared_ptr<FingerprintStorage> storage)
    : storage_(std::move(storage)) {}

QCoro::Task<FingerprintSet> IgnoredFingerprintStore::load() {
  const std::shared_ptr<FingerprintStorage> storage = storage_;
  try {
    const std::optional<std::string> value = co_await storage->read(kKey);
    co_return value ? decodeFingerprints(*value) : FingerprintSet{};
  } catch (...) {
    shell::AppLogger::logWarning(kConflictLogTag, QStringLiteral("ignored fingerprints load skipped: ") + failureText(std::current_exception()));
  }
  co_return FingerprintSet{};
}

QCoro::Task<void> IgnoredFingerprintStore::save(FingerprintSet fingerprints) {
  const std::shared_ptr<FingerprintStorage> storage = storage_;
  try {
    // The set only grows: what is stored stays, even when the first load missed
    // it; a stored set that cannot be read is not overwritten.
    const std::optional<std::string> value = co_await storage->read(kKey);
    // Stays empty when nothing is stored or the text is not JSON. A failed read does not get this
    // far: it goes to the outer handler, and nothing is written.
    FingerprintSet stored;
    try {
      if (value) stored = decodeFingerprints(*value);
    } catch (const records::Json::exception&) {
      // Text that is not JSON holds no fingerprints to keep.
    }
    // Builds the union: saving {b, a} over a stored {a, c} writes ["a","b","c"]. The contains test
    // keeps a from appearing twice.
    std::vector<std::string> sorted;
    for (const QString& f : fingerprints) sorted.push_back(f.toStdString());
    for (const QString& f : stored)
      if (!fingerprints.contains(f)) sorted.push_back(f.toStdString());
    // Sorting makes the stored text depend only on the contents, not on the order in which the
    // sets are iterated.
    std::sort(sorted.begin(), sorted.end());
    co_await storage->write(kKey, records::Json(sorted).dump());
  } catch (...) {
    shell::AppLogger::logWarning(kConflictLogTag, QStringLiteral("ignored fingerprints save skipped: ") + failureText(std::current_exception()));
  }
}

const state::NotifierProvider<IgnoredConflictFingerprints> ignoredConflictFingerprintsProvider{
    "ignoredConflictFingerprintsProvider", state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<IgnoredFingerprintStore>> ignoredFingerprintStoreProvider{
    "ignoredFingerprintStoreProvider",
    [](state::Ref& ref) {
      return std::make_shared<IgnoredFingerprintStore>(
          std::make_shared<PersistFingerprintStorage>(ref.read(state::persistStorageProvider)));
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::network
