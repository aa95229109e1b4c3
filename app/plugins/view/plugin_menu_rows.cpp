/*
 * Builds two menu rows that open plugin screens and registers their builder with the menu's row
 * provider. Registration passes a callback, so the rows are built from the environment given to
 * that call, and a tap uses the navigator and flags copied at that time.
 */
#include "app/plugins/view/plugin_menu_rows.h"

#include "app/l10n/messages.h"
#include "app/plugins/view/dns_plugin_settings.h"
#include "app/plugins/view/plugins_page_model.h"
#include "app/plugins/view/tv_plugins_page_model.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/rows/me_menu.h"

namespace qirvo::plugins {

std::vector<ui::ListItem> pluginMenuRows(state::ProviderContainer& container, const ui::RowEnvironment& env) {
  const l10n::Messages m;
  // The rows outlive neither the container nor the navigator they were built for.
  std::weak_ptr<const state::ContainerLifetime> lifetime = container.lifetime();
  ui::ListItem marketplace;
  marketplace.key = QStringLiteral("pluginMarketplace");
  marketplace.title = m.pluginMarketplace();
  marketplace.subtitle = m.pluginMarketplaceSubtitle();
  // The TV flag is tested first, so the mobile flag has no effect on a TV.
  marketplace.onTap = [nav = env.navigator, mobile = env.mobile, tv = env.tv] {
    if (tv)
      openTvPluginsPage(nav);
    else
      openPluginsPage(nav, mobile);
  };
  ui::ListItem dns;
  dns.key = QStringLiteral("dnsSettings");
  dns.title = QStringLiteral("DNS");  // a name, the same in every language
  dns.subtitle = m.dnsDesc();
  dns.onTap = [nav = env.navigator, context = env.context, lifetime] {
    // Once the container's lifetime has ended the tap does nothing, since the reference passed on
    // below would dangle.
    const auto alive = lifetime.lock();
    if (!alive || !alive->container) return;
    async::spawnGuarded(openDnsPluginSettings(nav, context, *alive->container), "DNS plugin settings");
  };
  return {marketplace, dns};
}

void appendPluginMenuRows(state::ProviderContainer& container) {
  // The callback holds the container by reference, so it must not run after the container is gone.
  container.read(ui::meMenuRowsProvider)
      ->append(QStringLiteral("plugins"),
               [&container](const ui::RowEnvironment& env) { return pluginMenuRows(container, env); });
}

}  // namespace qirvo::plugins
