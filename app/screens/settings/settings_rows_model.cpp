/*
 * Collects the rows' environment from the view, subscribes to what the rows show and replaces the
 * rows when a watched value or the language changes. Both kinds of change go through one queued
 * rebuild, while attaching builds the rows at once.
 */
#include "app/screens/settings/settings_rows_model.h"

#include "app/l10n/message_lookup.h"
#include "app/state/derived/view_providers.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/navigator.h"

namespace qirvo::screens {

SettingsRowsModel::SettingsRowsModel(QObject* parent) : ListItemModel(parent) {
  // The rows hold their texts: another language builds them anew.
  messagesListener_ = l10n::addMessagesListener([this] {
    languageChanged();
    scheduleRebuild();
  });
}
SettingsRowsModel::~SettingsRowsModel() {
  l10n::removeMessagesListener(messagesListener_);
  *alive_ = false;
}

void SettingsRowsModel::componentComplete() {
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) return;
  state::ProviderContainer& c = scope->container();
  ui::RowEnvironment env;
  env.context = ui::viewContextOf(parent());
  env.navigator = ui::nearestNavigator(parent());
  env.tv = c.read(state::isTVProvider);
  env.mobile = c.read(state::isMobileViewProvider);
  attach(c, std::move(env));
}

void SettingsRowsModel::attach(state::ProviderContainer& container, ui::RowEnvironment env) {
  container_ = &container;
  env_ = std::move(env);
  subscriptions_.clear();
  watch();
  rebuild();
}

void SettingsRowsModel::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the rebuild, so a change that comes while the rows are built can queue
        // another one.
        rebuildPending_ = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

void SettingsRowsModel::rebuild() {
  // A language change can queue a rebuild before attach has set the container; attach then builds
  // the rows itself.
  if (!container_) return;
  setRows(ui::buildKeyedSettingsList(buildRows()).rows, env_);
}

}  // namespace qirvo::screens
