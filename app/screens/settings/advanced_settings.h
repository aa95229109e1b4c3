// The advanced settings page and its two sub-pages. The row lists of the
// General and the Network page are made once per process, on first use: each
// entry builds its row from the stored values at the time of a build, so no
// page keeps state of its own.
//
//   AdvancedSettingsModel { id: rows }      // General, Network, DNS
//   GeneralSettingsModel { id: rows }
//   NetworkSettingsModel { group: 0 }       // 0: System, 1: Options
#pragma once

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "app/screens/settings/settings_rows_model.h"

namespace qirvo::ui {
class Navigator;
}

namespace qirvo::screens {

// What the network rows start besides writes; tests replace it.
class SettingsActions {
 public:
  virtual ~SettingsActions() = default;
  virtual void toggleSystemProxy(state::ProviderContainer& container) = 0;
  virtual void toggleTun(state::ProviderContainer& container) = 0;
  virtual QCoro::Task<void> openDnsPluginSettings(state::ProviderContainer& container, ui::Navigator* navigator,
                                                  ui::ViewContextPtr context) = 0;
};
// The app controller's toggles and the plugins' DNS entry.
extern const state::Provider<std::shared_ptr<SettingsActions>> settingsActionsProvider;

inline constexpr const char* kGeneralSettingsPageUrl = "qrc:/Qirvo/Screens/GeneralSettingsPage.qml";
inline constexpr const char* kNetworkSettingsPageUrl = "qrc:/Qirvo/Screens/NetworkSettingsPage.qml";
inline constexpr const char* kKeyValueListPageUrl = "qrc:/Qirvo/Screens/KeyValueListPage.qml";

// A row of a shared list, built from the values stored at the time.
using SettingsRowBuilder = std::function<ui::ListItem(state::ProviderContainer&, const ui::RowEnvironment&)>;
const std::vector<SettingsRowBuilder>& generalSettingsRows();
// The Network page's two titled groups: System, then Options.
struct SettingsRowGroup {
  QString (*title)();
  std::vector<SettingsRowBuilder> rows;
};
const std::vector<SettingsRowGroup>& networkSettingsGroups();

// The resets in the sub-pages' bars: a confirmation titled "Reset", then the
// writes.
QCoro::Task<void> confirmGeneralReset(state::ProviderContainer& container);
QCoro::Task<void> confirmNetworkReset(state::ProviderContainer& container);
QCoro::Task<void> confirmBypassReset(state::ProviderContainer& container);
// The bar's reset button for one of them.
ui::PageBarAction resetBarAction(state::ProviderContainer& container,
                                 QCoro::Task<void> (*confirmReset)(state::ProviderContainer&));

class AdvancedSettingsModel : public qirvo::screens::SettingsRowsModel {
  Q_OBJECT
 public:
  using SettingsRowsModel::SettingsRowsModel;

 protected:
  void watch() override {}
  std::vector<ui::ListItem> buildRows() override;
};

class GeneralSettingsModel : public qirvo::screens::SettingsRowsModel {
  Q_OBJECT
 public:
  using SettingsRowsModel::SettingsRowsModel;

 protected:
  void watch() override;
  std::vector<ui::ListItem> buildRows() override;
};

class NetworkSettingsModel : public qirvo::screens::SettingsRowsModel {
  Q_OBJECT
  Q_PROPERTY(int group READ group WRITE setGroup NOTIFY groupChanged)
  Q_PROPERTY(QString groupTitle READ groupTitle NOTIFY groupChanged)
 public:
  using SettingsRowsModel::SettingsRowsModel;
  int group() const { return group_; }
  void setGroup(int group);
  QString groupTitle() const;

 signals:
  void groupChanged();

 protected:
  void watch() override;
  std::vector<ui::ListItem> buildRows() override;

 private:
  int group_ = 0;
};

}  // namespace qirvo::screens
