#include "app/services/vuvadar/proxy_resolver_providers.h"

#include "app/services/vuvadar/listener_port_notifier.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::services {
namespace {

ProxyFunction proxyFunction(const state::Ref& ref, int (*portOf)(const state::Ref&)) {
  return [ref, portOf](const QUrl& uri) -> QString {
    if (!ref.mounted()) return QStringLiteral("DIRECT");
    const bool started = ref.read(state::isStartProvider);
    return chooseProxy(uri, started, started ? portOf(ref) : 0, defaultVuvaDarLogSink());
  };
}

}  // namespace

const state::Provider<ProxyFunction> proxyResolverProvider{
    "proxyResolverProvider",
    [](state::Ref& ref) {
      return proxyFunction(ref, [](const state::Ref& r) {
        return static_cast<int>(r.read(state::clashConfigPatchProvider).mixedPort);
      });
    },
    state::Lifetime::keepAlive};

const state::Provider<ProxyFunction> vuvaDarProxyResolverProvider{
    "vuvaDarProxyResolverProvider",
    [](state::Ref& ref) {
      return proxyFunction(ref, [](const state::Ref& r) { return r.read(vuvaDarListenerPortProvider); });
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::services
