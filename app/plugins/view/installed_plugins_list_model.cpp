#include "app/plugins/view/installed_plugins_list_model.h"

#include <algorithm>

#include "app/config/rules/drop_move.h"
#include "app/plugins/actions/plugin_actions.h"
#include "app/plugins/plugin_service.h"
#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/plugins/view/plugin_view_rules.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::plugins {

namespace {

InstalledCardRow cardRow(const PluginDetail& d, const std::string& version, int index, bool draggable) {
  const InstalledEntryFlags f = installedEntryFlags(d, version, false);
  return InstalledCardRow{.pluginId = QString::fromStdString(d.plugin.id),
                          .name = QString::fromStdString(d.plugin.name),
                          .description = QString::fromStdString(d.plugin.description),
                          .compatibilityMessage = pluginCompatibilityMessage(d.plugin, version).value_or(QString()),
                          .compatible = f.compatible,
                          .enabled = f.enabled,
                          .required = f.required,
                          .active = f.active,
                          .mayToggle = f.mayToggle,
                          .hasSettings = f.hasSettings,
                          .mayConfigure = f.mayConfigure,
                          .draggable = draggable,
                          .index = index};
}

List<InstalledCardRow> cardRows(const std::vector<PluginDetail>& entries, const std::string& version, bool draggable) {
  std::vector<InstalledCardRow> rows;
  rows.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    rows.push_back(cardRow(entries[i], version, static_cast<int>(i), draggable));
  return List<InstalledCardRow>(std::move(rows));
}

}  // namespace

InstalledSections regroupInstalled(const std::vector<PluginDetail>& entries) {
  std::vector<PluginDetail> sorted = entries;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const PluginDetail& a, const PluginDetail& b) { return a.compareTo(b) < 0; });
  InstalledSections out;
  for (PluginDetail& d : sorted) {
    switch (d.plugin.placement) {
      case PluginPlacement::first:
        out.first.push_back(std::move(d));
        break;
      case PluginPlacement::last:
        out.last.push_back(std::move(d));
        break;
      default: {
        const int priority = static_cast<int>(d.plugin.priority);
        if (out.groups.empty() || out.groups.back().priority != priority) out.groups.push_back({priority, {}});
        out.groups.back().entries.push_back(std::move(d));
      }
    }
  }
  return out;
}

std::vector<std::string> installedIdList(const InstalledSections& s) {
  std::vector<std::string> ids;
  for (const auto& d : s.first) ids.push_back(d.plugin.id);
  for (const auto& g : s.groups)
    for (const auto& d : g.entries) ids.push_back(d.plugin.id);
  for (const auto& d : s.last) ids.push_back(d.plugin.id);
  return ids;
}

InstalledSectionModel::InstalledSectionModel(int priority, QObject* parent)
    : ListModelAdapter([](const InstalledCardRow& r) { return r.pluginId; }, parent), priority_(priority) {}

void InstalledSectionModel::setDividerBefore(bool on) {
  if (on == dividerBefore_) return;
  dividerBefore_ = on;
  emit dividerChanged();
}

int InstalledGroupsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(groups_.size());
}

QVariant InstalledGroupsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= size()) return {};
  InstalledSectionModel* g = group(index.row());
  if (role == Qt::UserRole) return QVariant::fromValue<QObject*>(g);
  if (role == Qt::UserRole + 1) return g->priority();
  return {};
}

QHash<int, QByteArray> InstalledGroupsModel::roleNames() const {
  return {{Qt::UserRole, "section"}, {Qt::UserRole + 1, "priority"}};
}

void InstalledGroupsModel::setPriorities(const std::vector<int>& priorities) {
  bool same = priorities.size() == groups_.size();
  for (std::size_t i = 0; same && i < priorities.size(); ++i) same = groups_[i]->priority() == priorities[i];
  if (same) return;
  beginResetModel();
  groups_.clear();
  for (int p : priorities) groups_.push_back(std::make_unique<InstalledSectionModel>(p, this));
  endResetModel();
}

InstalledPluginsListModel::InstalledPluginsListModel(QObject* parent)
    : PluginsActionsViewModel(parent), first_(0, this), groups_(this), last_(0, this) {}

void InstalledPluginsListModel::attachedToActions(state::ProviderContainer& c) {
  installedSub_ = c.listen(
      installedPluginsProvider,
      [this](const auto*, const state::AsyncValue<std::vector<PluginDetail>>& value) {
        using Kind = state::AsyncValue<std::vector<PluginDetail>>::Kind;
        Status next = Loading;
        QString error;
        if (value.kind() == Kind::error) {
          next = Failed;
          error = QString::fromStdString(async::describeException(value.error()));
        } else if (value.kind() == Kind::data) {
          next = Ready;
          // Each load is a new list object.
          setEntries(std::make_shared<const std::vector<PluginDetail>>(*value.valueOrNull()));
        } else if (value.hasValue()) {
          next = status_ == Loading ? Ready : status_;
        }
        if (next == status_ && error == errorText_) return;
        status_ = next;
        errorText_ = error;
        emit statusChanged();
      },
      state::ListenOptions::immediately());
}

void InstalledPluginsListModel::setEntries(std::shared_ptr<const std::vector<PluginDetail>> entries) {
  if (!entries || entries == entries_) return;
  const bool wasEmpty = entries_->empty();
  entries_ = std::move(entries);
  regroup();
  if (wasEmpty != entries_->empty()) emit statusChanged();
}

void InstalledPluginsListModel::regroup() {
  ++regroups_;
  sections_ = regroupInstalled(*entries_);
  show();
}

void InstalledPluginsListModel::show() {
  const std::string version =
      container_ ? container_->read(shell::platformInfoProvider).packageInfo.version.toStdString() : std::string();
  std::vector<int> priorities;
  for (const auto& g : sections_.groups) priorities.push_back(g.priority);
  groups_.setPriorities(priorities);
  first_.update(cardRows(sections_.first, version, false));
  bool anyBefore = !sections_.first.empty();
  for (std::size_t i = 0; i < sections_.groups.size(); ++i) {
    InstalledSectionModel* g = groups_.group(static_cast<int>(i));
    g->update(cardRows(sections_.groups[i].entries, version, true));
    g->setDividerBefore(anyBefore);
    anyBefore = true;
  }
  last_.update(cardRows(sections_.last, version, false));
  const bool divider = !sections_.last.empty() && anyBefore;
  if (divider != dividerBeforeLast_) {
    dividerBeforeLast_ = divider;
  }
  emit sectionsChanged();
}

std::optional<PluginDetail> InstalledPluginsListModel::entryOf(const std::string& id) const {
  for (const auto& d : *entries_)
    if (d.plugin.id == id) return d;
  return std::nullopt;
}

QCoro::Task<bool> InstalledPluginsListModel::setEnabledNow(std::string pluginId, bool enabled) {
  if (!container_) co_return false;
  const std::shared_ptr<PluginActions> a = actions();
  co_return co_await a->setEnabled(std::move(pluginId), enabled, silentApplyFollowUp(*container_));
}

QCoro::Task<bool> InstalledPluginsListModel::moveInGroupNow(int group, int from, int gap) {
  if (!container_ || group < 0 || group >= static_cast<int>(sections_.groups.size())) co_return false;
  std::vector<PluginDetail>& entries = sections_.groups[static_cast<std::size_t>(group)].entries;
  const int to = from < gap ? gap - 1 : gap;
  if (to == from) co_return false;
  if (!config::moveForDrop(entries, from, gap)) co_return false;
  show();
  const std::vector<std::string> ids = installedIdList(sections_);
  QPointer<InstalledPluginsListModel> self(this);
  const std::shared_ptr<PluginActions> a = actions();
  const bool ok = co_await a->reorder(ids, silentApplyFollowUp(*container_));
  if (!ok && self) {
    // The store kept its order: show it again. The list was not reloaded, so
    // the provider's list still holds what was stored.
    const auto value = container_->read(installedPluginsProvider);
    if (value.valueOrNull()) entries_ = std::make_shared<const std::vector<PluginDetail>>(*value.valueOrNull());
    regroup();
  }
  co_return ok;
}

void InstalledPluginsListModel::setEnabled(const QString& pluginId, bool enabled) {
  async::spawnGuarded(
      [this, id = pluginId.toStdString(), enabled]() -> QCoro::Task<> { co_await setEnabledNow(id, enabled); },
      "installed plugin switch");
}

void InstalledPluginsListModel::moveInGroup(int group, int from, int gap) {
  async::spawnGuarded([this, group, from, gap]() -> QCoro::Task<> { co_await moveInGroupNow(group, from, gap); },
                      "installed plugin reorder");
}

void InstalledPluginsListModel::configure(const QString& pluginId) {
  if (!container_) return;
  const std::optional<PluginDetail> detail = entryOf(pluginId.toStdString());
  if (!detail) return;
  showPluginConfigEditor(navigator(), *container_, *detail, installedViewSave(*container_, detail->plugin.id), mobile());
}

void InstalledPluginsListModel::retry() {
  if (container_) container_->invalidate(installedPluginsProvider);
}

}  // namespace qirvo::plugins
