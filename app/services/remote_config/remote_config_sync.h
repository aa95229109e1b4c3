#pragma once
// The published remote configuration and the providers that carry its
// switches to their consumers: the HTTPDNS tree of the native library, the
// sealing of sensitive log values and the stored discovery inputs. Each
// listens from its creation on (the current state first) and acts only on
// synced states.
#include <QCoroTask>
#include <QString>

#include <memory>

#include "app/services/remote_config/anti_lost_inputs_store.h"
#include "app/state/models/remote_config_state.h"
#include "app/state/provider/provider.h"

namespace qirvo::services {

class VuvaDarService;
class HttpdnsConfigRepository;

// Holds the last published state; the default state (not synced) until the
// remote configuration publishes.
class RemoteConfigStateStore : public state::Notifier<state::RemoteConfigState> {
 public:
  state::RemoteConfigState build() override { return state::defaultRemoteConfigState(); }
  // Equal states wake nobody.
  void publish(state::RemoteConfigState next) { setState(std::move(next)); }
  const state::RemoteConfigState& current() const { return state(); }
};

inline const state::NotifierProvider<RemoteConfigStateStore> remoteConfigStateStoreProvider{
    "remoteConfigStateStoreProvider", state::Lifetime::keepAlive};

// Where the HTTPDNS text goes: the secure store and the library.
class HttpdnsSyncTarget {
 public:
  virtual ~HttpdnsSyncTarget();
  virtual bool supportsHttpdnsConfig() const = 0;
  // Swallows and logs its own failures.
  virtual QCoro::Task<void> saveRemote(QString text) = 0;
  // Throws when the library refuses the text.
  virtual QCoro::Task<void> apply(QString text) = 0;
};

// The start-up service and the stored configuration.
class VuvaDarHttpdnsSyncTarget final : public HttpdnsSyncTarget {
 public:
  VuvaDarHttpdnsSyncTarget(std::shared_ptr<VuvaDarService> service, std::shared_ptr<HttpdnsConfigRepository> repository);
  bool supportsHttpdnsConfig() const override;
  QCoro::Task<void> saveRemote(QString text) override;
  QCoro::Task<void> apply(QString text) override;

 private:
  std::shared_ptr<VuvaDarService> service_;
  std::shared_ptr<HttpdnsConfigRepository> repository_;
};

// Keep-alive; over the start-up service and the secure store.
extern const state::Provider<std::shared_ptr<HttpdnsSyncTarget>> httpdnsSyncTargetProvider;
// Keep-alive; over the secure store.
extern const state::Provider<std::shared_ptr<AntiLostInputsStore>> antiLostInputsStoreProvider;

// The text a synced state gives the library: the configuration when enabled
// and not empty, else "" (HTTPDNS off).
QString httpdnsTextFor(const state::RemoteConfigState& s);

// Each is true once it listens; httpdnsSyncProvider is false (and listens to
// nothing) when the library has no HTTPDNS export.
extern const state::Provider<bool> httpdnsSyncProvider;
extern const state::Provider<bool> sensitiveEncryptSyncProvider;
extern const state::Provider<bool> antiLostInputsSyncProvider;

}  // namespace qirvo::services
