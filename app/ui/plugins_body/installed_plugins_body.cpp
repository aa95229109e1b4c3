/*
 * Turns each value of the installed-plugins provider into one of four views and tells QML about
 * it. componentComplete finds the container and attach subscribes; from then on each delivery
 * passes through show, which stores the value, decides the view and emits the signals. retry only
 * invalidates the provider, so its outcome comes back along the same path.
 */
#include "app/ui/plugins_body/installed_plugins_body.h"

#include "app/l10n/message_lookup.h"
#include "app/plugins/plugin_service.h"
#include "app/state/async/error_sink.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/ports/invalidate_provider.h"

namespace qirvo::ui {

using plugins::PluginDetail;
using Value = state::AsyncValue<std::vector<PluginDetail>>;

// The order of the checks matters: a load that is not a refresh hides any held result, and an
// error wins over a held list. The returned list pointer aims into the argument, so it is valid
// only as long as that value is.
InstalledPluginsShown decideInstalledPluginsView(const Value& value) {
  // A refresh goes on with the held result; a first load or a reload does not.
  if (value.isLoading() && !value.isRefreshing()) return {};
  if (!value.hasError()) {
    const std::vector<PluginDetail>* list = value.valueOrNull();
    if (!list) return {};
    if (list->empty()) return {InstalledPluginsView::Empty, {}, nullptr};
    return {InstalledPluginsView::List, {}, list};
  }
  return {InstalledPluginsView::Error, QString::fromStdString(async::describeException(value.error())), nullptr};
}

QString appVersionSelector(const shell::PlatformInfo& info) { return info.packageInfo.version; }

QString installedPluginsErrorTitle() { return l10n::lookupMessage(QStringLiteral("加载失败")); }
QString installedPluginsRetryLabel() { return l10n::lookupMessage(QStringLiteral("重试")); }
QString installedPluginsEmptyTitle() { return l10n::lookupMessage(QStringLiteral("暂无已安装插件")); }
QString installedPluginsEmptyHint() { return l10n::lookupMessage(QStringLiteral("去市场页面安装插件吧")); }

InstalledPluginsBodyModel::InstalledPluginsBodyModel(QObject* parent) : QObject(parent) {}
InstalledPluginsBodyModel::~InstalledPluginsBodyModel() = default;

void InstalledPluginsBodyModel::componentComplete() {
  state::ProviderScope* scope = state::ProviderScope::of(this);
  // Without a scope the model stays on the Loading view until attach is called directly.
  if (!scope) return;
  attach(scope->container(), viewContextOf(parent()));
}

void InstalledPluginsBodyModel::attach(state::ProviderContainer& container, ViewContextPtr context) {
  context_ = std::move(context);
  subscription_ = std::make_unique<state::ProviderSubscription>(container.listen(
      plugins::installedPluginsProvider, [this](const Value*, const Value& next) { show(next); },
      state::ListenOptions::immediately()));
}

void InstalledPluginsBodyModel::show(const Value& value) {
  // A refresh that still holds a list re-emits shownChanged but not listChanged, as the list is
  // not new.
  const bool newList = !value.isLoading();
  value_ = value;
  // Decided from the stored copy, not the parameter, because shown_.plugins must point into value_
  // to outlive this call.
  shown_ = decideInstalledPluginsView(*value_);
  emit shownChanged();
  if (shown_.view == InstalledPluginsView::List && newList) emit listChanged();
}

const std::vector<PluginDetail>& InstalledPluginsBodyModel::plugins() const {
  static const std::vector<PluginDetail> none;
  return shown_.plugins ? *shown_.plugins : none;
}

void InstalledPluginsBodyModel::retry() {
  if (context_) invalidateProvider(*context_, plugins::installedPluginsProvider);
}

}  // namespace qirvo::ui
