#include "app/plugins/view/marketplace_model.h"

#include "app/core/control/control_providers.h"
#include "app/l10n/messages.h"
#include "app/plugins/actions/plugin_actions.h"
#include "app/plugins/plugin_providers.h"
#include "app/plugins/view/plugin_view_rules.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/view_providers.h"
#include "app/state/stores/flag_notifiers.h"
#include "app/ui/dialogs/confirm_dialogs.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/route.h"
#include "app/ui/ports/user_interface_context.h"
#include "app/ui/sheets/adaptive_sheet.h"

namespace qirvo::plugins {

namespace {

inline constexpr const char* kDetailSheetUrl = "qrc:/Qirvo/Plugins/PluginDetailSheet.qml";

std::string appVersionOf(state::ProviderContainer& c) {
  return c.read(shell::platformInfoProvider).packageInfo.version.toStdString();
}

}  // namespace

List<PluginTagRow> tagRowsOf(const List<std::string>& tags, const std::optional<std::string>& selected) {
  std::vector<PluginTagRow> rows;
  for (const std::string& tag : tags) {
    const PluginTagIcon icon = pluginTagIcon(tag);
    rows.push_back({QString::fromStdString(tag), pluginTagLabel(tag), icon.codePoint, icon.mirrored,
                    selected && *selected == tag});
  }
  return List<PluginTagRow>(std::move(rows));
}

MarketplaceCardRow marketplaceCardRow(const PluginMarketplaceItem& item, const std::string& appVersion) {
  const Plugin& p = item.plugin;
  const std::optional<QString> message = pluginCompatibilityMessage(p, appVersion);
  return MarketplaceCardRow{.pluginId = QString::fromStdString(p.id),
                            .name = QString::fromStdString(p.name),
                            .versionLine = pluginVersionLine(p),
                            .description = QString::fromStdString(p.description),
                            .compatibilityMessage = message.value_or(QString()),
                            .compatible = !message,
                            .installed = item.isInstalled,
                            .required = p.isRequired,
                            .ruleGroups = pluginHasRuleGroupsField(p),
                            .tags = tagRowsOf(p.tags, std::nullopt)};
}

// --- the shared base ---------------------------------------------------------

ui::Navigator* PluginsActionsViewModel::navigator() const {
  if (navigator_) return navigator_;
  return ui::nearestNavigator(this);
}

void PluginsActionsViewModel::setNavigator(ui::Navigator* navigator) {
  if (navigator_ == navigator) return;
  navigator_ = navigator;
  emit navigatorChanged();
}

ui::ViewContextPtr PluginsActionsViewModel::viewContext() {
  if (context_) return context_;
  return ui::viewContextOf(parent() ? parent() : this);
}

int PluginsActionsViewModel::buttonKind(bool installed, bool required) const {
  return static_cast<int>(marketplaceButton(busy_, installed, required, true).kind);
}

bool PluginsActionsViewModel::buttonEnabled(bool installed, bool required, bool compatible) const {
  return marketplaceButton(busy_, installed, required, compatible).enabled;
}

void PluginsActionsViewModel::attached(state::ProviderContainer& container) {
  // Watching the actions' state keeps it alive while the view is open, so an
  // action it starts is not cut short after its store write.
  actionsSub_ = container.listen(
      pluginActionsProvider,
      [this](const auto*, const auto& value) {
        if (value.isLoading() == busy_) return;
        busy_ = value.isLoading();
        emit busyChanged();
      },
      state::ListenOptions::immediately());
  attachedToActions(container);
}

std::shared_ptr<PluginActions> PluginsActionsViewModel::actions() const {
  return container_->readNotifier(pluginActionsProvider);
}

bool PluginsActionsViewModel::mobile() const { return container_ && container_->read(state::isMobileViewProvider); }

QCoro::Task<bool> PluginsActionsViewModel::confirmUninstall(QString name) {
  if (!container_) co_return false;
  const l10n::Messages m;
  const std::shared_ptr<ui::DialogPresenter> presenter = container_->read(ui::dialogPresenterProvider);
  if (!presenter) co_return false;
  const std::optional<bool> answer = co_await ui::showDestructiveConfirmDialog(
      *presenter, m.pluginUninstall(), viewContext(), m.pluginConfirmUninstallMessage(name), m.pluginConfirmUninstall());
  co_return answer.value_or(false);
}

// --- the marketplace ---------------------------------------------------------

MarketplaceModel::MarketplaceModel(QObject* parent)
    : PluginsActionsViewModel(parent),
      tags_([](const PluginTagRow& r) { return r.tag; }, this),
      items_([](const MarketplaceCardRow& r) { return r.pluginId; }, this) {}

void MarketplaceModel::attachedToActions(state::ProviderContainer& c) {
  itemsSub_ = c.listen(
      marketplaceItemsProvider,
      [this](const auto*, const state::AsyncValue<std::vector<PluginMarketplaceItem>>& value) {
        Status next = Loading;
        QString error;
        if (value.kind() == state::AsyncValue<std::vector<PluginMarketplaceItem>>::Kind::error) {
          next = Failed;
          error = QString::fromStdString(async::describeException(value.error()));
        } else if (value.hasValue()) {
          next = Ready;
        }
        if (next == status_ && error == errorText_) return;
        status_ = next;
        errorText_ = error;
        emit statusChanged();
      },
      state::ListenOptions::immediately());
  tagsSub_ = c.listen(
      availablePluginTagsProvider,
      [this](const auto*, const std::vector<std::string>& tags) {
        availableTags_ = tags;
        refreshTags();
      },
      state::ListenOptions::immediately());
  selectedSub_ = c.listen(
      state::selectedPluginTagProvider,
      [this](const auto*, const std::optional<std::string>& tag) {
        selectedTag_ = tag;
        refreshTags();
        listenFiltered();
      },
      state::ListenOptions::immediately());
}

void MarketplaceModel::refreshTags() {
  tags_.update(tagRowsOf(List<std::string>(availableTags_), selectedTag_));
  emit tagsChanged();
}

void MarketplaceModel::listenFiltered() {
  filteredSub_ = container_->listen(
      filteredMarketplaceItemsProvider(selectedTag_),
      [this](const auto*, const std::vector<PluginMarketplaceItem>& items) {
        filtered_ = items;
        const std::string version = appVersionOf(*container_);
        std::vector<MarketplaceCardRow> rows;
        rows.reserve(items.size());
        for (const auto& item : items) {
          if (withoutRuleGroups_ && pluginHasRuleGroupsField(item.plugin)) continue;
          rows.push_back(marketplaceCardRow(item, version));
        }
        const bool wasEmpty = empty();
        items_.update(List<MarketplaceCardRow>(std::move(rows)));
        if (wasEmpty != empty()) emit itemsChanged();
      },
      state::ListenOptions::immediately());
}

void MarketplaceModel::selectTag(const QString& tag) {
  if (!container_) return;
  std::optional<std::string> next;
  if (!tag.isEmpty()) next = tag.toStdString();
  container_->readNotifier(state::selectedPluginTagProvider)->select(next);
}

void MarketplaceModel::retry() {
  if (container_) container_->invalidate(marketplaceItemsProvider);
}

std::optional<PluginMarketplaceItem> MarketplaceModel::itemOf(const std::string& pluginId) const {
  for (const auto& item : filtered_)
    if (item.plugin.id == pluginId) return item;
  return std::nullopt;
}

QCoro::Task<bool> MarketplaceModel::installNow(std::string pluginId) {
  if (!container_) co_return false;
  const std::shared_ptr<PluginActions> a = actions();
  co_return co_await a->install(std::move(pluginId), silentApplyFollowUp(*container_));
}

QCoro::Task<bool> MarketplaceModel::uninstallConfirmed(std::string pluginId) {
  const std::optional<PluginMarketplaceItem> item = itemOf(pluginId);
  const QString name = QString::fromStdString(item ? item->plugin.name : pluginId);
  QPointer<MarketplaceModel> self(this);
  const bool confirmed = co_await confirmUninstall(name);
  if (!confirmed || !self || !container_) co_return false;
  const std::shared_ptr<PluginActions> a = actions();
  co_return co_await a->uninstall(std::move(pluginId), silentApplyFollowUp(*container_));
}

void MarketplaceModel::install(const QString& pluginId) {
  async::spawnGuarded([this, id = pluginId.toStdString()]() -> QCoro::Task<> { co_await installNow(id); },
                      "marketplace install");
}

void MarketplaceModel::uninstall(const QString& pluginId) {
  async::spawnGuarded([this, id = pluginId.toStdString()]() -> QCoro::Task<> { co_await uninstallConfirmed(id); },
                      "marketplace uninstall");
}

void MarketplaceModel::openDetail(const QString& pluginId) {
  if (!container_) return;
  const std::optional<PluginMarketplaceItem> item = itemOf(pluginId.toStdString());
  if (!item) return;
  auto* sheet = new PluginDetailSheetModel(item->plugin, item->isInstalled, appVersionOf(*container_));
  sheet->attach(*container_);
  sheet->setNavigator(navigator());
  sheet->setViewContext(viewContext());
  QVariantMap props;
  props.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(sheet));
  ui::Route* route = ui::showAdaptiveSheet(navigator(), QUrl(QString::fromLatin1(kDetailSheetUrl)), props,
                                           ui::SheetOptions{}, mobile());
  if (!route) {
    delete sheet;
    return;
  }
  sheet->setParent(route);
  sheet->setRoute(route);
}

// --- the detail sheet --------------------------------------------------------

PluginDetailSheetModel::PluginDetailSheetModel(Plugin plugin, bool installed, std::string appVersion, QObject* parent)
    : PluginsActionsViewModel(parent),
      plugin_(std::move(plugin)),
      installed_(installed),
      message_(pluginCompatibilityMessage(plugin_, appVersion)) {}

QString PluginDetailSheetModel::versionText() const {
  return l10n::Messages().pluginVersion() + QStringLiteral(" ") + QString::fromStdString(plugin_.version) +
         QStringLiteral(" · ") + QString::fromStdString(plugin_.author);
}

QVariantList PluginDetailSheetModel::tags() const {
  QVariantList out;
  for (const PluginTagRow& row : tagRowsOf(plugin_.tags, std::nullopt)) {
    QVariantMap m;
    m.insert(QStringLiteral("tag"), row.tag);
    m.insert(QStringLiteral("label"), row.label);
    m.insert(QStringLiteral("icon"), row.icon);
    m.insert(QStringLiteral("mirrored"), row.mirrored);
    out.push_back(m);
  }
  return out;
}

void PluginDetailSheetModel::setRoute(ui::Route* route) { route_ = route; }

void PluginDetailSheetModel::closeIfShown() {
  if (route_ && route_->isActive()) route_->close();
}

QCoro::Task<void> PluginDetailSheetModel::installNow() {
  if (!container_) co_return;
  QPointer<PluginDetailSheetModel> self(this);
  const std::shared_ptr<PluginActions> a = actions();
  co_await a->install(plugin_.id, nullptr);
  if (self) closeIfShown();
}

QCoro::Task<void> PluginDetailSheetModel::uninstallConfirmed() {
  if (!container_) co_return;
  QPointer<PluginDetailSheetModel> self(this);
  const bool confirmed = co_await confirmUninstall(QString::fromStdString(plugin_.name));
  if (!confirmed || !self) co_return;
  const std::shared_ptr<PluginActions> a = actions();
  co_await a->uninstall(plugin_.id, nullptr);
  if (self) closeIfShown();
}

void PluginDetailSheetModel::install() {
  async::spawnGuarded([this]() -> QCoro::Task<> { co_await installNow(); }, "plugin sheet install");
}

void PluginDetailSheetModel::uninstall() {
  async::spawnGuarded([this]() -> QCoro::Task<> { co_await uninstallConfirmed(); }, "plugin sheet uninstall");
}

}  // namespace qirvo::plugins
