// The persisted settings, bound to "config". Each setter compares the new part
// with the current one and changes nothing when they are equal.
#pragma once

#include <QCoroTask>
#include <memory>

#include "app/state/models/config.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/persist_binding.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {

inline constexpr const char* kConfigKey = "config";

class ConfigStore : public Notifier<Config> {
 public:
  Config build() override;

  void setWindowProps(const WindowProps& value);
  void setClashConfigPatch(const config::ClashConfig& value);
  void setAppSetting(const AppSettingProps& value);
  void setNetworkProps(const NetworkProps& value);
  void setVpnProps(const VpnProps& value);
  // Writes the current settings at once (the exit's flush, a port change). When
  // the first read is still running it waits for it, so that a stored text that
  // cannot be read is kept aside before this write replaces it.
  QCoro::Task<void> save();

  // The binding's first read (also when it failed).
  QCoro::Task<void> loaded() const;
  const std::shared_ptr<PersistBinding<Config>>& binding() const { return binding_; }

 private:
  std::shared_ptr<PersistStorage> storage_;
  std::shared_ptr<PersistBinding<Config>> binding_;
};

inline const NotifierProvider<ConfigStore> configStoreProvider{"configStoreProvider", Lifetime::keepAlive};

// Where an undecodable stored "config" text is kept before it is overwritten.
std::string undecodableConfigStorageKey();

}  // namespace qirvo::state
