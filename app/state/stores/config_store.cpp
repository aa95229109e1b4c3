#include "app/state/stores/config_store.h"

#include "app/shell/logging/app_logger.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::state {

std::string undecodableConfigStorageKey() { return PersistStorage::storageKey(kConfigKey) + ".undecodable"; }

Config ConfigStore::build() {
  storage_ = ref().read(persistStorageProvider);
  std::weak_ptr<PersistStorage> weak = storage_;
  binding_ = bindPersistence(
      *this, &ref().container(), storage_, kConfigKey, [](const Config& c) { return storedConfigText(c); },
      [weak](const std::string& text) -> Config {
        StoredConfigRead read = readStoredConfig(text);
        if (!read.undecodable) return read.config;
        // The settings start from the defaults and the next change would replace
        // the text for good: keep a copy first. It is queued now, before any
        // write of "config" can be issued, and the store keeps calls in order.
        const std::string aside = undecodableConfigStorageKey();
        shell::appLogger().tagWarn(
            "CONFIG", QStringLiteral("Stored settings under %1 cannot be read (%2); keeping them under %3")
                          .arg(QString::fromStdString(PersistStorage::storageKey(kConfigKey)),
                               QString::fromStdString(read.error), QString::fromStdString(aside)));
        if (auto storage = weak.lock()) async::spawnGuarded(storage->writeEntry(aside, text), "ConfigStore keep aside");
        throw records::DecodeError("config: " + read.error);
      },
      storage_->nowFunction());
  return defaultConfig();
}

void ConfigStore::setWindowProps(const WindowProps& value) {
  if (state().windowProps == value) return;
  setState(state().with(&Config::windowProps, value));
}
void ConfigStore::setClashConfigPatch(const config::ClashConfig& value) {
  if (state().clashConfigPatch == value) return;
  setState(state().with(&Config::clashConfigPatch, value));
}
void ConfigStore::setAppSetting(const AppSettingProps& value) {
  if (state().appSetting == value) return;
  setState(state().with(&Config::appSetting, value));
}
void ConfigStore::setNetworkProps(const NetworkProps& value) {
  if (state().networkProps == value) return;
  setState(state().with(&Config::networkProps, value));
}
void ConfigStore::setVpnProps(const VpnProps& value) {
  if (state().vpnProps == value) return;
  setState(state().with(&Config::vpnProps, value));
}

QCoro::Task<void> ConfigStore::save() {
  auto storage = storage_;
  auto binding = binding_;
  // A store built without persistence (settings kept in memory) has nothing to write.
  if (!storage) co_return;
  if (binding && !binding->loaded()) {
    auto wait = binding->whenLoaded();
    co_await std::move(wait);
  }
  // Read after the wait: the stored value may just have replaced the state.
  const std::string text = storedConfigText(state());
  storage->markReadCompleted(kConfigKey);
  auto write = storage->write(kConfigKey, text);
  co_await std::move(write);
}

QCoro::Task<void> ConfigStore::loaded() const {
  auto binding = binding_;
  if (!binding) co_return;
  auto wait = binding->whenLoaded();
  co_await std::move(wait);
}

}  // namespace qirvo::state
