#include "app/services/remote_config/remote_config_sync.h"

#include <tuple>

#include "app/services/api/api_providers.h"
#include "app/services/httpdns/httpdns_config_store.h"
#include "app/services/vuvadar/credential_redaction.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/persist/persist_providers.h"

namespace qirvo::services {

HttpdnsSyncTarget::~HttpdnsSyncTarget() = default;

VuvaDarHttpdnsSyncTarget::VuvaDarHttpdnsSyncTarget(std::shared_ptr<VuvaDarService> service,
                                                   std::shared_ptr<HttpdnsConfigRepository> repository)
    : service_(std::move(service)), repository_(std::move(repository)) {}

bool VuvaDarHttpdnsSyncTarget::supportsHttpdnsConfig() const { return service_->supportsHttpdnsConfig(); }

QCoro::Task<void> VuvaDarHttpdnsSyncTarget::saveRemote(QString text) { co_await repository_->saveRemote(std::move(text)); }

QCoro::Task<void> VuvaDarHttpdnsSyncTarget::apply(QString text) {
  const std::optional<HttpdnsApplyResult> result = co_await service_->applyHttpdnsConfig(std::move(text));
  if (result && !result->ok) throw std::runtime_error(result->error.value_or(QStringLiteral("refused")).toStdString());
}

const state::Provider<std::shared_ptr<HttpdnsSyncTarget>> httpdnsSyncTargetProvider{
    "httpdnsSyncTargetProvider",
    [](state::Ref& ref) -> std::shared_ptr<HttpdnsSyncTarget> {
      auto repository = std::make_shared<HttpdnsConfigRepository>(
          std::make_shared<HttpdnsConfigStore>(ref.read(state::secureStorageProvider)));
      return std::make_shared<VuvaDarHttpdnsSyncTarget>(ref.read(startupVuvaDarServiceProvider), std::move(repository));
    },
    state::Lifetime::keepAlive};

const state::Provider<std::shared_ptr<AntiLostInputsStore>> antiLostInputsStoreProvider{
    "antiLostInputsStoreProvider",
    [](state::Ref& ref) {
      return std::make_shared<AntiLostInputsStore>(
          std::make_shared<SecureKeyValueStore>(ref.read(state::secureStorageProvider)));
    },
    state::Lifetime::keepAlive};

QString httpdnsTextFor(const state::RemoteConfigState& s) {
  return s.httpdnsEnabled && !s.httpdnsConfig.empty() ? QString::fromStdString(s.httpdnsConfig) : QString();
}

namespace {

QCoro::Task<void> syncHttpdns(std::shared_ptr<HttpdnsSyncTarget> target, QString text) {
  try {
    co_await target->saveRemote(text);
    shell::appLogger().tagInfo(QStringLiteral("HTTPDNS"), QStringLiteral("从远程更新配置并保存"));
    co_await target->apply(text);
  } catch (...) {
    shell::appLogger().tagWarn(QStringLiteral("HTTPDNS"),
                               QStringLiteral("HTTPDNS runtime apply failed: ") +
                                   redactCredentials(shell::describeErrorForLog(std::current_exception())));
  }
}

// What the inputs' sync follows; lists compare by content.
struct InputsSelection {
  bool synced = false;
  records::List<AntiLostInput> inputs;
  friend bool operator==(const InputsSelection& a, const InputsSelection& b) {
    return a.synced == b.synced && records::deepEqual(a.inputs, b.inputs);
  }
};

}  // namespace

const state::Provider<bool> httpdnsSyncProvider{
    "httpdnsSyncProvider",
    [](state::Ref& ref) {
      std::shared_ptr<HttpdnsSyncTarget> target = ref.read(httpdnsSyncTargetProvider);
      if (!target->supportsHttpdnsConfig()) return false;
      ref.listen(
          remoteConfigStateStoreProvider.select([](const state::RemoteConfigState& s) {
            return std::make_tuple(s.isRemoteSynced, s.httpdnsEnabled, s.httpdnsConfig);
          }),
          [target](const auto*, const auto& next) {
            const auto& [synced, enabled, config] = next;
            if (!synced) return;
            state::RemoteConfigState s;
            s.httpdnsEnabled = enabled;
            s.httpdnsConfig = config;
            async::spawnGuarded(syncHttpdns(target, httpdnsTextFor(s)), "httpdnsSyncProvider");
          },
          state::ListenOptions::immediately());
      return true;
    },
    state::Lifetime::keepAlive};

const state::Provider<bool> sensitiveEncryptSyncProvider{
    "sensitiveEncryptSyncProvider",
    [](state::Ref& ref) {
      ref.listen(
          remoteConfigStateStoreProvider.select([](const state::RemoteConfigState& s) {
            return std::make_pair(s.isRemoteSynced, s.sensitiveEncryptEnabled);
          }),
          [](const auto*, const std::pair<bool, bool>& next) {
            if (next.first) shell::setSensitiveEncryptEnabled(next.second);
          },
          state::ListenOptions::immediately());
      return true;
    },
    state::Lifetime::keepAlive};

const state::Provider<bool> antiLostInputsSyncProvider{
    "antiLostInputsSyncProvider",
    [](state::Ref& ref) {
      std::shared_ptr<AntiLostInputsStore> store = ref.read(antiLostInputsStoreProvider);
      ref.listen(
          remoteConfigStateStoreProvider.select([](const state::RemoteConfigState& s) {
            return InputsSelection{s.isRemoteSynced, s.antiLostInputs};
          }),
          [store](const InputsSelection*, const InputsSelection& next) {
            if (!next.synced || next.inputs.empty()) return;
            async::spawnGuarded(store->save(next.inputs), "antiLostInputsSyncProvider");
          },
          state::ListenOptions::immediately());
      return true;
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::services
