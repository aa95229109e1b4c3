// The marketplace tab: the catalogue's load state, the tag bar, the cards of
// the chosen tag keyed by plugin id, and what a card and the detail sheet do.
// Busy is one property for the whole page, so an action start or end signals
// no row.
#pragma once

#include <QAbstractItemModel>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/plugins/models/plugin_models.h"
#include "app/plugins/view/plugins_page_model.h"
#include "app/state/provider/list_model_adapter.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/route.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::plugins {

class PluginActions;

struct PluginTagRow {
  QString tag;
  QString label;
  int icon = 0;
  bool mirrored = false;
  bool selected = false;
  QIRVO_RECORD(PluginTagRow, tag, label, icon, mirrored, selected)
};

struct MarketplaceCardRow {
  QString pluginId;
  QString name;
  QString versionLine;
  QString description;
  QString compatibilityMessage;  // empty when compatible
  bool compatible = true;
  bool installed = false;
  bool required = false;
  bool ruleGroups = false;
  List<PluginTagRow> tags;
  QIRVO_RECORD(MarketplaceCardRow, pluginId, name, versionLine, description, compatibilityMessage, compatible,
               installed, required, ruleGroups, tags)
};

List<PluginTagRow> tagRowsOf(const List<std::string>& tags, const std::optional<std::string>& selected);
MarketplaceCardRow marketplaceCardRow(const PluginMarketplaceItem& item, const std::string& appVersion);

// The button a card or sheet shows: MarketplaceButton as an int for QML.
class MarketplaceButtons : public QObject {
  Q_OBJECT
 public:
  enum Kind { BusyRing, Install, Uninstall, Preinstalled };
  Q_ENUM(Kind)
};

// The base of the marketplace views: the busy flag (keeping the actions'
// state watched), the container and the view's context and navigator.
class PluginsActionsViewModel : public qirvo::plugins::PluginsViewModel {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(qirvo::ui::Navigator* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)

 public:
  using PluginsViewModel::PluginsViewModel;
  bool busy() const { return busy_; }
  ui::Navigator* navigator() const;
  void setNavigator(ui::Navigator* navigator);
  // Tests give the context that dialogs are shown on; else the view's.
  void setViewContext(ui::ViewContextPtr context) { context_ = std::move(context); }
  ui::ViewContextPtr viewContext();

  // Which button a card or sheet shows, and whether it is enabled.
  Q_INVOKABLE int buttonKind(bool installed, bool required) const;
  Q_INVOKABLE bool buttonEnabled(bool installed, bool required, bool compatible) const;

 signals:
  void busyChanged();
  void navigatorChanged();

 protected:
  void attached(state::ProviderContainer& container) override;
  virtual void attachedToActions(state::ProviderContainer&) {}
  std::shared_ptr<PluginActions> actions() const;
  bool mobile() const;
  // The confirmation before an uninstall: true only when confirmed.
  QCoro::Task<bool> confirmUninstall(QString name);

 private:
  bool busy_ = false;
  QPointer<ui::Navigator> navigator_;
  ui::ViewContextPtr context_;
  state::ProviderSubscription actionsSub_;
};

class MarketplaceModel : public qirvo::plugins::PluginsActionsViewModel {
  Q_OBJECT
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
  Q_PROPERTY(bool showTagBar READ showTagBar NOTIFY tagsChanged)
  Q_PROPERTY(bool allSelected READ allSelected NOTIFY tagsChanged)
  Q_PROPERTY(QAbstractItemModel* tags READ tags CONSTANT)
  Q_PROPERTY(QAbstractItemModel* items READ items CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY itemsChanged)

 public:
  enum Status { Loading, Failed, Ready };
  Q_ENUM(Status)

  explicit MarketplaceModel(QObject* parent = nullptr);

  Status status() const { return status_; }
  QString errorText() const { return errorText_; }
  bool showTagBar() const { return tags_.count() > 0; }
  bool allSelected() const { return !selectedTag_; }
  QAbstractItemModel* tags() { return &tags_; }
  QAbstractItemModel* items() { return &items_; }
  bool empty() const { return items_.count() == 0; }
  const List<MarketplaceCardRow>& rows() const { return items_.list(); }
  const List<PluginTagRow>& tagRows() const { return tags_.list(); }

  // "All" passes an empty tag.
  Q_INVOKABLE void selectTag(const QString& tag);
  Q_INVOKABLE void retry();
  // A card's buttons: install with the silent apply; uninstall after the
  // confirmation, with the silent apply.
  Q_INVOKABLE void install(const QString& pluginId);
  Q_INVOKABLE void uninstall(const QString& pluginId);
  // The detail sheet of the card, with the install state it has now.
  Q_INVOKABLE void openDetail(const QString& pluginId);

  QCoro::Task<bool> installNow(std::string pluginId);
  QCoro::Task<bool> uninstallConfirmed(std::string pluginId);
  std::optional<PluginMarketplaceItem> itemOf(const std::string& pluginId) const;

 signals:
  void statusChanged();
  void tagsChanged();
  void itemsChanged();

 protected:
  void attachedToActions(state::ProviderContainer& container) override;
  // The TV grid lists no plugin that has rule groups.
  bool withoutRuleGroups_ = false;

 private:
  void listenFiltered();
  void refreshTags();

  Status status_ = Loading;
  QString errorText_;
  std::optional<std::string> selectedTag_;
  std::vector<std::string> availableTags_;
  std::vector<PluginMarketplaceItem> filtered_;
  state::ListModelAdapter<PluginTagRow, QString> tags_;
  state::ListModelAdapter<MarketplaceCardRow, QString> items_;
  state::ProviderSubscription itemsSub_;
  state::ProviderSubscription tagsSub_;
  state::ProviderSubscription selectedSub_;
  state::ProviderSubscription filteredSub_;
};

// The detail sheet: the plugin and its install state as they were when it
// opened; its actions run without the silent apply and close the sheet.
class PluginDetailSheetModel : public qirvo::plugins::PluginsActionsViewModel {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString versionText READ versionText CONSTANT)
  Q_PROPERTY(QString description READ description CONSTANT)
  Q_PROPERTY(QString compatibilityMessage READ compatibilityMessage CONSTANT)
  Q_PROPERTY(bool compatible READ compatible CONSTANT)
  Q_PROPERTY(bool installed READ installed CONSTANT)
  Q_PROPERTY(bool required READ required CONSTANT)
  Q_PROPERTY(QVariantList tags READ tags CONSTANT)

 public:
  PluginDetailSheetModel(Plugin plugin, bool installed, std::string appVersion, QObject* parent = nullptr);

  QString name() const { return QString::fromStdString(plugin_.name); }
  QString versionText() const;
  QString description() const { return QString::fromStdString(plugin_.description); }
  QString compatibilityMessage() const { return message_.value_or(QString()); }
  bool compatible() const { return !message_; }
  bool installed() const { return installed_; }
  bool required() const { return plugin_.isRequired; }
  QVariantList tags() const;
  // The route of the sheet, closed after an action when still shown.
  void setRoute(ui::Route* route);

  Q_INVOKABLE void install();
  Q_INVOKABLE void uninstall();
  QCoro::Task<void> installNow();
  QCoro::Task<void> uninstallConfirmed();

 private:
  void closeIfShown();
  Plugin plugin_;
  bool installed_ = false;
  std::optional<QString> message_;
  QPointer<ui::Route> route_;
};

}  // namespace qirvo::plugins
