// The two grids of the TV plugins page and their dialogs. Both leave out the
// plugins that have rule groups. A card opens a dialog that keeps the state it
// was opened with; its action runs after the dialog has closed, with the
// silent apply as follow-up (uninstall too, without a further question).
#pragma once

#include <QCoroTask>
#include <QVariantList>
#include <optional>
#include <string>
#include <vector>

#include "app/plugins/view/marketplace_model.h"
#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/plugins/view/plugin_view_rules.h"
#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::plugins {

// The content of a TV plugin dialog: what it shows and which action closed it.
class TvPluginDialogModel : public ui::AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(QString compatibilityMessage READ compatibilityMessage CONSTANT)
  Q_PROPERTY(QVariantList tags READ tags CONSTANT)
  // The installed dialog's status row.
  Q_PROPERTY(bool showStatus READ showStatus CONSTANT)
  Q_PROPERTY(bool active READ active CONSTANT)
  Q_PROPERTY(bool required READ required CONSTANT)

 public:
  struct Face {
    QString versionLine;
    QString description;
    QString compatibilityMessage;
    QVariantList tags;
    bool showStatus = false;
    bool active = false;
    bool required = false;
  };
  TvPluginDialogModel(QString title, Face face, const std::vector<TvDialogAction>& actions, QObject* parent = nullptr);

  QString versionLine() const { return face_.versionLine; }
  QString description() const { return face_.description; }
  QString compatibilityMessage() const { return face_.compatibilityMessage; }
  QVariantList tags() const { return face_.tags; }
  bool showStatus() const { return face_.showStatus; }
  bool active() const { return face_.active; }
  bool required() const { return face_.required; }
  const std::vector<TvDialogAction>& tvActions() const { return tvActions_; }

 private:
  Face face_;
  std::vector<TvDialogAction> tvActions_;
};

// The command a closed TV dialog handed back; none when it was dismissed.
std::optional<TvDialogCommand> tvDialogCommand(const std::optional<QVariant>& result);

// The marketplace grid: the marketplace's cards without the rule-group
// plugins, and the TV dialog.
class TvMarketplaceGridModel : public qirvo::plugins::MarketplaceModel {
  Q_OBJECT
 public:
  explicit TvMarketplaceGridModel(QObject* parent = nullptr);

  // The TV badge: the small ring while busy, else "!", "Installed" or "Install".
  Q_INVOKABLE QString badgeText(bool installed, bool compatible) const;
  Q_INVOKABLE void openDialog(const QString& pluginId);
  // Completes when the dialog has closed and its action has run.
  QCoro::Task<void> showDialog(std::string pluginId);
};

struct TvInstalledCardRow {
  QString pluginId;
  QString name;
  QString description;
  QString compatibilityMessage;
  bool active = false;
  bool required = false;
  bool hasSettings = false;
  QIRVO_RECORD(TvInstalledCardRow, pluginId, name, description, compatibilityMessage, active, required, hasSettings)
};

// The installed grid: the entries without a rule-groups field in installed
// order, and the TV installed-plugin dialog.
class TvInstalledPluginsModel : public qirvo::plugins::PluginsActionsViewModel {
  Q_OBJECT
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
  Q_PROPERTY(QAbstractItemModel* items READ items CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY itemsChanged)

 public:
  enum Status { Loading, Failed, Ready };
  Q_ENUM(Status)

  explicit TvInstalledPluginsModel(QObject* parent = nullptr);

  Status status() const { return status_; }
  QString errorText() const { return errorText_; }
  QAbstractItemModel* items() { return &items_; }
  const List<TvInstalledCardRow>& rows() const { return items_.list(); }
  bool empty() const { return items_.count() == 0; }

  Q_INVOKABLE void openDialog(const QString& pluginId);
  QCoro::Task<void> showDialog(std::string pluginId);

 signals:
  void statusChanged();
  void itemsChanged();

 protected:
  void attachedToActions(state::ProviderContainer& container) override;

 private:
  Status status_ = Loading;
  QString errorText_;
  std::vector<PluginDetail> entries_;
  state::ListModelAdapter<TvInstalledCardRow, QString> items_;
  state::ProviderSubscription installedSub_;
};

}  // namespace qirvo::plugins
