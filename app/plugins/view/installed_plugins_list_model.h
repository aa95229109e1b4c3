// The installed tab's list: the installed plugins split into the first-placed
// ones, one group per run of normal plugins of one priority, and the
// last-placed ones, each section a keyed model by plugin id; the switch, the
// settings button and the reorder inside a group.
//
// A new list object regroups (equal contents too); the same object does not.
// A drop moves the row at once and hands the full id list to the store; when
// the store refuses, the sections are rebuilt from the stored list, so the
// screen never shows an order that was not kept.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/plugins/models/plugin_models.h"
#include "app/plugins/view/marketplace_model.h"
#include "app/state/provider/list_model_adapter.h"

namespace qirvo::plugins {

struct InstalledCardRow {
  QString pluginId;
  QString name;
  QString description;
  QString compatibilityMessage;
  bool compatible = true;
  bool enabled = false;
  bool required = false;
  bool active = false;
  bool mayToggle = false;
  bool hasSettings = false;
  bool mayConfigure = false;
  bool draggable = false;
  int index = 0;  // inside its section
  QIRVO_RECORD(InstalledCardRow, pluginId, name, description, compatibilityMessage, compatible, enabled, required,
               active, mayToggle, hasSettings, mayConfigure, draggable, index)
};

struct PluginPriorityGroup {
  int priority = 0;
  std::vector<PluginDetail> entries;
};

struct InstalledSections {
  std::vector<PluginDetail> first;
  std::vector<PluginPriorityGroup> groups;
  std::vector<PluginDetail> last;
};

// Sorted by installed order, then split into the sections.
InstalledSections regroupInstalled(const std::vector<PluginDetail>& entries);
// The ids of every section in turn, each in its current order.
std::vector<std::string> installedIdList(const InstalledSections& sections);

// One section's cards.
class InstalledSectionModel : public state::ListModelAdapter<InstalledCardRow, QString> {
  Q_OBJECT
  Q_PROPERTY(int priority READ priority CONSTANT)
  Q_PROPERTY(bool dividerBefore READ dividerBefore NOTIFY dividerChanged)
 public:
  InstalledSectionModel(int priority, QObject* parent);
  int priority() const { return priority_; }
  bool dividerBefore() const { return dividerBefore_; }
  void setDividerBefore(bool on);
 signals:
  void dividerChanged();

 private:
  int priority_ = 0;
  bool dividerBefore_ = false;
};

// The priority groups, one row per group; a row's "section" is its model.
class InstalledGroupsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  // Keeps the groups of the same priorities, in place; a different list of
  // priorities replaces them.
  void setPriorities(const std::vector<int>& priorities);
  InstalledSectionModel* group(int i) const { return groups_[static_cast<std::size_t>(i)].get(); }
  int size() const { return static_cast<int>(groups_.size()); }

 private:
  std::vector<std::unique_ptr<InstalledSectionModel>> groups_;
};

class InstalledPluginsListModel : public qirvo::plugins::PluginsActionsViewModel {
  Q_OBJECT
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
  Q_PROPERTY(bool empty READ empty NOTIFY statusChanged)
  Q_PROPERTY(QAbstractItemModel* firstPlaced READ firstPlaced CONSTANT)
  Q_PROPERTY(QAbstractItemModel* groups READ groups CONSTANT)
  Q_PROPERTY(QAbstractItemModel* lastPlaced READ lastPlaced CONSTANT)
  // Whether the sections that are not empty get a divider between them.
  Q_PROPERTY(bool dividerBeforeLast READ dividerBeforeLast NOTIFY sectionsChanged)

 public:
  enum Status { Loading, Failed, Ready };
  Q_ENUM(Status)

  explicit InstalledPluginsListModel(QObject* parent = nullptr);

  Status status() const { return status_; }
  QString errorText() const { return errorText_; }
  bool empty() const { return status_ == Ready && entries_->empty(); }
  QAbstractItemModel* firstPlaced() { return &first_; }
  QAbstractItemModel* groups() { return &groups_; }
  QAbstractItemModel* lastPlaced() { return &last_; }
  bool dividerBeforeLast() const { return dividerBeforeLast_; }
  const InstalledSections& sections() const { return sections_; }
  InstalledSectionModel* groupModel(int i) const { return groups_.group(i); }
  const InstalledSectionModel& firstModel() const { return first_; }
  const InstalledSectionModel& lastModel() const { return last_; }
  int regroupCount() const { return regroups_; }

  // The list the view was given; a different object regroups.
  void setEntries(std::shared_ptr<const std::vector<PluginDetail>> entries);

  Q_INVOKABLE void setEnabled(const QString& pluginId, bool enabled);
  Q_INVOKABLE void configure(const QString& pluginId);
  // A drop inside group `group` of the row at `from` into gap `gap`.
  Q_INVOKABLE void moveInGroup(int group, int from, int gap);
  Q_INVOKABLE void retry();

  QCoro::Task<bool> setEnabledNow(std::string pluginId, bool enabled);
  // False when nothing moved; else the reorder's answer.
  QCoro::Task<bool> moveInGroupNow(int group, int from, int gap);

 signals:
  void statusChanged();
  void sectionsChanged();

 protected:
  void attachedToActions(state::ProviderContainer& container) override;

 private:
  void regroup();
  void show();
  std::optional<PluginDetail> entryOf(const std::string& id) const;

  Status status_ = Loading;
  QString errorText_;
  std::shared_ptr<const std::vector<PluginDetail>> entries_ = std::make_shared<const std::vector<PluginDetail>>();
  InstalledSections sections_;
  InstalledSectionModel first_;
  InstalledGroupsModel groups_;
  InstalledSectionModel last_;
  bool dividerBeforeLast_ = false;
  int regroups_ = 0;
  state::ProviderSubscription installedSub_;
};

}  // namespace qirvo::plugins
