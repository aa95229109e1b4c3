#include "app/shell/container/container_start.h"

#include <exception>

#include "app/account/session/auth_state_notifier.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/locale_resolution.h"
#include "app/services/api/api_providers.h"
#include "app/services/http/app_http_client.h"
#include "app/services/vuvadar/app_http_overrides.h"
#include "app/services/vuvadar/listener_port_notifier.h"
#include "app/services/vuvadar/proxy_resolver_providers.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/registry/startup_values.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/stores/config_store.h"
#include "app/state/stores/proxy_selection_store.h"
#include "app/state/stores/subscription_store.h"

namespace qirvo::shell {

using state::Lifetime;
using state::Ref;

namespace {

// The outcome of one wait, kept until all four are in.
struct Settled {
  std::exception_ptr error;
};

QCoro::Task<Settled> settle(QCoro::Task<void> wait) {
  Settled outcome;
  try {
    co_await std::move(wait);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

QCoro::Task<void> authLoaded(state::ProviderContainer& container) {
  auto first = account::authStateProvider.futureIn(container);
  co_await std::move(first);
}

// Follows the user agent for the life of the container.
const state::Provider<std::monostate> userAgentBindingProvider{"userAgentBindingProvider",
                                                              [](Ref& ref) {
                                                                ref.listen(services::appUserAgentProvider,
                                                                           [](const QString*, const QString& agent) {
                                                                             services::appHttpClient().setUserAgent(agent);
                                                                           });
                                                                return std::monostate{};
                                                              },
                                                              Lifetime::keepAlive};

const state::Provider<std::monostate> storedLanguageBindingProvider{
    "storedLanguageBindingProvider",
    [](Ref& ref) {
      auto scope = ref.read(localizationScopeProvider);
      ref.listen(
          state::appSettingProvider.select([](const state::AppSettingProps& a) { return a.locale; }),
          [scope](const std::optional<std::string>*, const std::optional<std::string>& locale) {
            scope->apply(l10n::localeFromString(locale ? std::optional<QString>(QString::fromStdString(*locale))
                                                       : std::nullopt));
          },
          state::ListenOptions::immediately());
      return std::monostate{};
    },
    Lifetime::keepAlive};

}  // namespace

QCoro::Task<void> awaitAllThenRethrow(std::vector<QCoro::Task<void>> waits) {
  // The waits are running already; each outcome is kept until all are in.
  std::vector<Settled> outcomes;
  for (QCoro::Task<void>& wait : waits) {
    auto settled = settle(std::move(wait));
    outcomes.push_back(co_await std::move(settled));
  }
  for (const Settled& s : outcomes)
    if (s.error) std::rethrow_exception(s.error);
}

QCoro::Task<void> preloadProviders(state::ProviderContainer& container) {
  std::vector<QCoro::Task<void>> waits;
  waits.push_back(container.readNotifier(state::configStoreProvider)->loaded());
  waits.push_back(authLoaded(container));
  waits.push_back(container.readNotifier(state::subscriptionStoreProvider)->loaded());
  waits.push_back(container.readNotifier(state::proxySelectionStoreProvider)->loaded());
  auto all = awaitAllThenRethrow(std::move(waits));
  co_await std::move(all);
  const int port = static_cast<int>(container.read(state::clashConfigPatchProvider).vuvadarInPort());
  container.readNotifier(services::vuvaDarListenerPortProvider)->set(port);
}

void wireContainerServices(state::ProviderContainer& container) {
  services::ProxyFunction proxyFor = container.read(services::proxyResolverProvider);
  services::ProxyFunction vuvaDarProxyFor = container.read(services::vuvaDarProxyResolverProvider);
  container.read(systemProvider);
  container.read(services::startupVuvaDarServiceProvider)->setProxyResolver(vuvaDarProxyFor);
  services::appHttpClient().setUserAgent(container.read(services::appUserAgentProvider));
  services::AppHttpOverrides::install(proxyFor);
  container.read(userAgentBindingProvider);
}

const state::Provider<std::shared_ptr<l10n::LocalizationScope>> localizationScopeProvider{
    "localizationScopeProvider", [](Ref&) { return std::make_shared<l10n::LocalizationScope>(); },
    Lifetime::keepAlive};

void bindStoredLanguage(state::ProviderContainer& container) { container.read(storedLanguageBindingProvider); }

std::function<void(const std::optional<QString>&)> storedLanguageSetter(state::ProviderContainer& container) {
  auto lifetime = container.lifetime();
  return [lifetime](const std::optional<QString>& locale) {
    state::ProviderContainer* c = lifetime->container;
    if (!c) return;
    state::AppSettingProps current = c->read(state::appSettingProvider);
    current.locale = locale ? std::optional<std::string>(locale->toStdString()) : std::nullopt;
    c->readNotifier(state::configStoreProvider)->setAppSetting(current);
  };
}

}  // namespace qirvo::shell
