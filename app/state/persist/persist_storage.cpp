#include "app/state/persist/persist_storage.h"

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/values/iso_date_time.h"

namespace qirvo::state {

namespace {

using records::Json;

std::optional<QDateTime> parseIsoDateTime(const std::string& text) {
  auto t = IsoDateTime::parse(text);
  if (!t) return std::nullopt;
  return t->toQDateTime();
}

}  // namespace

PersistStorage::PersistStorage(std::shared_ptr<SecureStorage> secureStorage, std::shared_ptr<const async::Clock> clock)
    : secure_(std::move(secureStorage)), clock_(std::move(clock)) {
  if (!clock_) clock_ = std::make_shared<async::SystemClock>();
}

std::shared_ptr<PersistStorage> PersistStorage::create(std::shared_ptr<SecureStorage> secureStorage,
                                                       std::shared_ptr<const async::Clock> clock) {
  std::shared_ptr<PersistStorage> storage(new PersistStorage(std::move(secureStorage), std::move(clock)));
  async::spawnGuarded(storage->purgeExpired(), "PersistStorage.purgeExpired");
  return storage;
}

std::string PersistStorage::storageKey(const std::string& key) {
  if (key.starts_with(kPersistKeyPrefix)) return key;
  return kPersistKeyPrefix + key;
}

std::string PersistStorage::encodeEntry(const std::string& value) {
  Json j = Json::object();
  j["value"] = value;
  j["destroyKey"] = nullptr;
  j["expireAt"] = nullptr;
  return j.dump();
}

std::optional<PersistedEntry> PersistStorage::decodeEntry(const std::string& text) {
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto value = j.find("value");
  if (value == j.end() || !value->is_string()) return std::nullopt;
  auto destroy = j.find("destroyKey");
  auto expire = j.find("expireAt");
  const auto textOrNull = [](const Json& v) { return v.is_string() || v.is_null(); };
  if (destroy != j.end() && expire != j.end() && textOrNull(*destroy) && textOrNull(*expire)) {
    PersistedEntry entry{value->get<std::string>(), std::nullopt, std::nullopt};
    if (destroy->is_string()) entry.destroyKey = destroy->get<std::string>();
    if (expire->is_string()) entry.expireAt = parseIsoDateTime(expire->get<std::string>());
    return entry;
  }
  return PersistedEntry{value->get<std::string>(), std::nullopt, std::nullopt};
}

QCoro::Task<std::optional<PersistedEntry>> PersistStorage::readEntry(std::string key) {
  auto self = shared_from_this();
  const std::string sk = storageKey(key);
  std::optional<std::string> stored;
  bool failed = false;
  try {
    auto task = self->secure_->read(sk);
    stored = co_await std::move(task);
  } catch (...) {
    failed = true;
  }
  self->readCompleted_.insert(sk);
  std::optional<std::string> held;
  if (auto it = self->heldBack_.find(sk); it != self->heldBack_.end()) {
    held = std::move(it->second);
    self->heldBack_.erase(it);
  }
  if (failed) co_return std::nullopt;
  if (!stored) {
    if (held) async::spawnGuarded(self->writeEntry(sk, std::move(*held)), "PersistStorage.writeEntry");
    co_return std::nullopt;
  }
  co_return decodeEntry(*stored);
}

QCoro::Task<void> PersistStorage::write(std::string key, std::string value) {
  auto self = shared_from_this();
  const std::string sk = storageKey(key);
  if (self->readCompleted_.count(sk)) {
    auto task = self->writeEntry(sk, std::move(value));
    co_await std::move(task);
    co_return;
  }
  shell::appLogger().tagInfo("PERSIST", QStringLiteral("write skipped for key ") + QString::fromStdString(sk) +
                                            QStringLiteral(" because read not completed yet."));
  self->heldBack_[sk] = std::move(value);
}

QCoro::Task<void> PersistStorage::remove(std::string key) {
  auto self = shared_from_this();
  const std::string sk = storageKey(key);
  self->readCompleted_.erase(sk);
  self->heldBack_.erase(sk);
  auto task = self->secure_->deleteKey(sk);
  co_await std::move(task);
}

void PersistStorage::markReadCompleted(const std::string& key) { readCompleted_.insert(storageKey(key)); }

QCoro::Task<void> PersistStorage::writeEntry(std::string storageKey, std::string value) {
  auto self = shared_from_this();
  const std::string text = encodeEntry(value);
  auto task = self->secure_->write(storageKey, text);
  co_await std::move(task);
}

QCoro::Task<void> PersistStorage::purgeExpired() {
  auto self = shared_from_this();
  try {
    auto task = self->secure_->readAll();
    const std::map<std::string, std::string> all = co_await std::move(task);
    if (all.empty()) co_return;
    const QDateTime now = self->clock_->currentDateTimeUtc();
    for (const auto& [key, text] : all) {
      if (!key.starts_with(kPersistKeyPrefix)) continue;
      auto entry = decodeEntry(text);
      if (entry && entry->expireAt && *entry->expireAt < now) {
        auto removal = self->secure_->deleteKey(key);
        co_await std::move(removal);
      }
    }
  } catch (...) {
    // The start-up does not depend on the purge.
  }
}

std::function<QDateTime()> PersistStorage::nowFunction() const {
  return [clock = clock_] { return clock->currentDateTimeUtc(); };
}

QCoro::Task<std::optional<records::Json>> readStoredJson(SecureStorage& storage, std::string key) {
  auto task = storage.read(key);
  std::optional<std::string> text = co_await std::move(task);
  if (!text) co_return std::nullopt;
  try {
    Json j = Json::parse(*text);
    if (!j.is_object()) throw std::runtime_error(std::string("expected a JSON object, got ") + j.type_name());
    co_return j;
  } catch (const std::exception& e) {
    // Kind and position only: the parser's own message quotes the stored text.
    shell::appLogger().tagInfo("STORAGE", QStringLiteral("解析 JSON 失败: ") + shell::describeErrorForLog(e));
  }
  co_return std::nullopt;
}

QCoro::Task<bool> writeStoredJson(SecureStorage& storage, std::string key, records::Json value) {
  const std::string text = value.dump();
  auto task = storage.write(std::move(key), text);
  co_return co_await std::move(task);
}

}  // namespace qirvo::state
