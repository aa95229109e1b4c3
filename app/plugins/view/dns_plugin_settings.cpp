#include "app/plugins/view/dns_plugin_settings.h"

#include "app/l10n/messages.h"
#include "app/plugins/plugin_service.h"
#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/plugins/view/plugin_view_rules.h"
#include "app/plugins/view/plugins_page_model.h"
#include "app/plugins/view/tv_plugin_config_page_model.h"
#include "app/state/derived/view_providers.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/route.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::plugins {

std::optional<PluginDetail> findDnsPlugin(const std::vector<PluginDetail>& installed) {
  for (const PluginDetail& d : installed)
    if (d.plugin.id == kDnsPluginId) return d;
  return std::nullopt;
}

QCoro::Task<void> openDnsPluginSettings(ui::Navigator* navigator, ui::ViewContextPtr context,
                                        state::ProviderContainer& container) {
  QPointer<ui::Navigator> nav(navigator);
  std::shared_ptr<const state::ContainerLifetime> lifetime = container.lifetime();
  const std::vector<PluginDetail> installed = co_await state::future(container, installedPluginsProvider);
  const std::optional<PluginDetail> dns = findDnsPlugin(installed);
  if (!lifetime->container || (context && !context->mounted())) co_return;
  state::ProviderContainer& c = *lifetime->container;
  const bool mobile = c.read(state::isMobileViewProvider);
  if (!dns) {
    openPluginsPage(nav, mobile);
    co_return;
  }
  if (pluginHasConfigFields(dns->plugin)) {
    if (c.read(state::isTVProvider)) {
      openTvPluginConfigPage(nav, c, *dns, installedViewSave(c, dns->plugin.id));
      co_return;
    }
    ui::Route* route = showPluginConfigEditor(nav, c, *dns, installedViewSave(c, dns->plugin.id), mobile);
    if (route) co_await route->result();
    co_return;
  }
  const l10n::Messages m;
  if (const std::shared_ptr<ui::DialogPresenter> presenter = c.read(ui::dialogPresenterProvider))
    co_await presenter->confirm(m.pluginNoConfigOptions(), m.dnsPluginDialogTitle());
}

}  // namespace qirvo::plugins
