/*
 * Opens the plugins page and keeps its model in step with the providers. For a model made in QML,
 * componentComplete looks up the container and passes it to attach, which stores it before calling
 * the subclass's attached, where the subscriptions start. The listeners capture the model, which
 * holds their subscriptions as members.
 */
#include "app/plugins/view/plugins_page_model.h"

#include <QUrl>

#include "app/plugins/actions/plugin_actions.h"
#include "app/plugins/plugin_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::plugins {

ui::Route* openPluginsPage(ui::Navigator* navigator, bool mobile) {
  return ui::pushAdaptiveRoute(navigator, QUrl(QString::fromLatin1(kPluginsPageUrl)), {}, mobile);
}

ui::Route* openPluginsPage(ui::Navigator* navigator, state::ProviderContainer& container) {
  return openPluginsPage(navigator, container.read(state::isMobileViewProvider));
}

void PluginsViewModel::componentComplete() {
  if (container_) return;
  // Without a provider scope the model stays unattached and keeps its initial values.
  if (state::ProviderScope* scope = state::ProviderScope::of(this)) attach(scope->container());
}

void PluginsViewModel::attach(state::ProviderContainer& container) {
  // A second attach is ignored, so the subscriptions are set up once.
  if (container_) return;
  container_ = &container;
  attached(container);
}

void PluginsPageModel::setCurrentTab(int tab) {
  if (tab == tab_ || tab < 0 || tab > 1) return;
  tab_ = tab;
  emit currentTabChanged();
}

void PluginsPageModel::attached(state::ProviderContainer& container) {
  countSub_ = container.listen(
      enabledPluginCountProvider,
      [this](const int*, int count) {
        // A first count of 0 equals the initial value and sends no signal.
        if (count == enabledCount_) return;
        enabledCount_ = count;
        emit enabledCountChanged();
      },
      state::ListenOptions::immediately());
  actionsSub_ = container.listen(
      pluginActionsProvider,
      [this](const auto*, const auto& value) {
        // Only a change of the loading flag is passed on; other changes of the actions' state are
        // dropped.
        if (value.isLoading() == busy_) return;
        busy_ = value.isLoading();
        emit busyChanged();
      },
      state::ListenOptions::immediately());
}

}  // namespace qirvo::plugins
