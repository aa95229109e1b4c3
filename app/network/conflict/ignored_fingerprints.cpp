#include "app/network/conflict/ignored_fingerprints.h"

#include <algorithm>

#include "app/shell/logging/app_logger.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/persist_storage.h"

namespace qirvo::network {

namespace {

const QString kTag = QStringLiteral("NET_CONFLICT");

QString currentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

FingerprintSet decodeFingerprints(const std::string& value) {
  const records::Json json = records::Json::parse(value);  // throws on text that is not JSON
  if (!json.is_array()) return {};
  FingerprintSet::Builder set;
  for (const records::Json& item : json)
    if (item.is_string()) set.insert(QString::fromStdString(item.get<std::string>()));
  return std::move(set).build();
}

}  // namespace

void IgnoredConflictFingerprints::add(const QString& fingerprint) { setState(state().with(fingerprint)); }

void IgnoredConflictFingerprints::replaceAll(FingerprintSet fingerprints) { setState(std::move(fingerprints)); }

IgnoredFingerprintStore::IgnoredFingerprintStore(std::shared_ptr<state::PersistStorage> storage)
    : storage_(std::move(storage)) {}

QCoro::Task<std::optional<FingerprintSet>> IgnoredFingerprintStore::tryLoad() {
  const std::shared_ptr<state::PersistStorage> storage = storage_;
  try {
    const std::optional<state::PersistedEntry> entry = co_await storage->readEntry(kKey);
    if (!entry || entry->value.empty()) co_return FingerprintSet{};
    co_return decodeFingerprints(entry->value);
  } catch (...) {
    shell::AppLogger::logWarning(kTag, QStringLiteral("ignored fingerprints load skipped: ") + currentExceptionText());
  }
  co_return std::nullopt;
}

QCoro::Task<FingerprintSet> IgnoredFingerprintStore::load() {
  std::optional<FingerprintSet> loaded = co_await tryLoad();
  co_return loaded.value_or(FingerprintSet{});
}

QCoro::Task<void> IgnoredFingerprintStore::save(FingerprintSet fingerprints) {
  const std::shared_ptr<state::PersistStorage> storage = storage_;
  // The set only grows: what is stored stays, even when the first load missed it.
  const std::optional<FingerprintSet> stored = co_await tryLoad();
  if (!stored) {
    shell::AppLogger::logWarning(kTag, QStringLiteral("ignored fingerprints save skipped: the stored set could not be read"));
    co_return;
  }
  try {
    std::vector<std::string> sorted;
    for (const QString& f : fingerprints) sorted.push_back(f.toStdString());
    for (const QString& f : *stored)
      if (!fingerprints.contains(f)) sorted.push_back(f.toStdString());
    std::sort(sorted.begin(), sorted.end());
    storage->markReadCompleted(kKey);
    co_await storage->write(kKey, records::Json(sorted).dump());
  } catch (...) {
    shell::AppLogger::logWarning(kTag, QStringLiteral("ignored fingerprints save skipped: ") + currentExceptionText());
  }
}

const state::NotifierProvider<IgnoredConflictFingerprints> ignoredConflictFingerprintsProvider{
    "ignoredConflictFingerprintsProvider", state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<IgnoredFingerprintStore>> ignoredFingerprintStoreProvider{
    "ignoredFingerprintStoreProvider",
    [](state::Ref& ref) { return std::make_shared<IgnoredFingerprintStore>(ref.read(state::persistStorageProvider)); },
    state::Lifetime::keepAlive};

}  // namespace qirvo::network
