// The body of the installed-plugins tab: one of four views for the value of
// installedPluginsProvider — loading, an error with a retry, the empty view,
// or the list (a slot the plugin pages fill). A refresh (the retry's
// invalidation) keeps showing the held list or error until the new result; a
// reload (something the provider watches changed) shows the loading view.
//
//   InstalledPluginsBodyModel { id: body }        // QML: finds its container
//   InstalledPluginsBody { list: Component { MyList { body: ... } } }
//
// The slot's component gets `bodyModel` (this model) and reads the list with
// plugins(); `listChanged` fires for each new list object, equal or not.
#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <memory>
#include <vector>

#include "app/plugins/models/plugin_models.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/provider/async_value.h"
#include "app/state/provider/provider.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

class InstalledPluginsViews : public QObject {
  Q_OBJECT
 public:
  enum View { Loading, Error, Empty, List };
  Q_ENUM(View)
};
using InstalledPluginsView = InstalledPluginsViews::View;

struct InstalledPluginsShown {
  InstalledPluginsView view = InstalledPluginsView::Loading;
  QString errorMessage;                                  // Error: the error's text form
  const std::vector<plugins::PluginDetail>* plugins = nullptr;  // List: the list as delivered
};

// Which view a value of the provider shows.
InstalledPluginsShown decideInstalledPluginsView(const state::AsyncValue<std::vector<plugins::PluginDetail>>& value);

// The selection the plugin components watch the running version through: the
// package's version text, nothing else of the platform information.
QString appVersionSelector(const shell::PlatformInfo& info);

// The fixed texts of the error and empty views (no catalogue keys: they read
// as written in every language).
QString installedPluginsErrorTitle();
QString installedPluginsRetryLabel();
QString installedPluginsEmptyTitle();
QString installedPluginsEmptyHint();

class InstalledPluginsBodyModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(qirvo::ui::InstalledPluginsViews::View view READ view NOTIFY shownChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY shownChanged)
  Q_PROPERTY(QString errorTitle READ errorTitle CONSTANT)
  Q_PROPERTY(QString retryLabel READ retryLabel CONSTANT)
  Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
  Q_PROPERTY(QString emptyHint READ emptyHint CONSTANT)

 public:
  explicit InstalledPluginsBodyModel(QObject* parent = nullptr);
  ~InstalledPluginsBodyModel() override;
  void classBegin() override {}
  void componentComplete() override;

  // Starts watching; the retry invalidates through `context`.
  void attach(state::ProviderContainer& container, ViewContextPtr context);

  InstalledPluginsView view() const { return shown_.view; }
  QString errorMessage() const { return shown_.errorMessage; }
  QString errorTitle() const { return installedPluginsErrorTitle(); }
  QString retryLabel() const { return installedPluginsRetryLabel(); }
  QString emptyTitle() const { return installedPluginsEmptyTitle(); }
  QString emptyHint() const { return installedPluginsEmptyHint(); }
  // The list of the List view (empty otherwise).
  const std::vector<plugins::PluginDetail>& plugins() const;

  Q_INVOKABLE void retry();

 signals:
  void shownChanged();
  void listChanged();

 private:
  void show(const state::AsyncValue<std::vector<plugins::PluginDetail>>& value);
  ViewContextPtr context_;
  std::unique_ptr<state::ProviderSubscription> subscription_;
  // The value shown; the list pointer points into it.
  std::optional<state::AsyncValue<std::vector<plugins::PluginDetail>>> value_;
  InstalledPluginsShown shown_;
};

}  // namespace qirvo::ui
