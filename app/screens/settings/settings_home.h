// The settings home menu of the account page: the desktop and mobile list in
// two sections (Services, Settings) and the TV grid of tiles with the Logout
// entry. Both are built from the account page's inputs (flags and actions);
// the menu reads no provider of its own. The account page's actions are
// asked for through actionRequested, which its view runs:
//   "update", "userCenter" (path), "link" (address), "other", "logout".
#pragma once

#include <QVariantList>

#include <optional>

#include "app/screens/settings/settings_rows_model.h"

namespace qirvo::screens {

inline constexpr const char* kApplicationSettingsPageUrl = "qrc:/Qirvo/Screens/ApplicationSettingsPage.qml";
inline constexpr const char* kAdvancedSettingsPageUrl = "qrc:/Qirvo/Screens/AdvancedSettingsPage.qml";
inline constexpr const char* kQrScanPageUrl = "qrc:/Qirvo/Account/qml/QrScanPage.qml";
inline constexpr const char* kOtherSettingsPageUrl = "qrc:/Qirvo/Account/qml/OtherSettingsPage.qml";

// What the account page hands the menu.
struct SettingsHomeInputs {
  bool loggedIn = false;
  bool hasUpdate = false;
  bool forceUpdate = false;
  QString latestVersion{};
  bool showBuyPlan = false;
  bool showUserPageLinks = false;
  bool showQrLogin = false;
  bool loggingOut = false;  // TV: the Logout tile is busy
  bool operator==(const SettingsHomeInputs&) const = default;
};

// The inputs as QML properties, shared by both menus.
class SettingsHomeBase : public qirvo::screens::SettingsRowsModel {
  Q_OBJECT
  Q_PROPERTY(bool loggedIn READ loggedIn WRITE setLoggedIn NOTIFY inputsChanged)
  Q_PROPERTY(bool hasUpdate READ hasUpdate WRITE setHasUpdate NOTIFY inputsChanged)
  Q_PROPERTY(bool forceUpdate READ forceUpdate WRITE setForceUpdate NOTIFY inputsChanged)
  Q_PROPERTY(QString latestVersion READ latestVersion WRITE setLatestVersion NOTIFY inputsChanged)
  Q_PROPERTY(bool showBuyPlan READ showBuyPlan WRITE setShowBuyPlan NOTIFY inputsChanged)
  Q_PROPERTY(bool showUserPageLinks READ showUserPageLinks WRITE setShowUserPageLinks NOTIFY inputsChanged)
  Q_PROPERTY(bool showQrLogin READ showQrLogin WRITE setShowQrLogin NOTIFY inputsChanged)
  Q_PROPERTY(bool loggingOut READ loggingOut WRITE setLoggingOut NOTIFY inputsChanged)

 public:
  using SettingsRowsModel::SettingsRowsModel;

  const SettingsHomeInputs& inputs() const { return inputs_; }
  void setInputs(const SettingsHomeInputs& inputs);
  bool loggedIn() const { return inputs_.loggedIn; }
  bool hasUpdate() const { return inputs_.hasUpdate; }
  bool forceUpdate() const { return inputs_.forceUpdate; }
  QString latestVersion() const { return inputs_.latestVersion; }
  bool showBuyPlan() const { return inputs_.showBuyPlan; }
  bool showUserPageLinks() const { return inputs_.showUserPageLinks; }
  bool showQrLogin() const { return inputs_.showQrLogin; }
  bool loggingOut() const { return inputs_.loggingOut; }
  void setLoggedIn(bool v);
  void setHasUpdate(bool v);
  void setForceUpdate(bool v);
  void setLatestVersion(const QString& v);
  void setShowBuyPlan(bool v);
  void setShowUserPageLinks(bool v);
  void setShowQrLogin(bool v);
  void setLoggingOut(bool v);
  // A page of the account's (the "Other" page, with the page's own actions)
  // over the current page, as a row opens its page.
  Q_INVOKABLE void openPage(const QUrl& page, const QVariantMap& properties);

 signals:
  void inputsChanged();
  void actionRequested(const QString& action, const QString& argument);

 protected:
  void watch() override {}
  // An action of the account page, asked for later in the event loop so a
  // row rebuilt by it is not the one running.
  std::function<void()> request(QString action, QString argument = {});

 private:
  SettingsHomeInputs inputs_;
};

// One section of the desktop and mobile menu: 0 Services, 1 Settings.
class SettingsHomeModel : public qirvo::screens::SettingsHomeBase {
  Q_OBJECT
  Q_PROPERTY(int section READ section WRITE setSection NOTIFY sectionChanged)
  Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY sectionChanged)
 public:
  using SettingsHomeBase::SettingsHomeBase;
  int section() const { return section_; }
  void setSection(int section);
  QString sectionTitle() const;

 signals:
  void sectionChanged();

 protected:
  std::vector<ui::ListItem> buildRows() override;
  void languageChanged() override { emit sectionChanged(); }

 private:
  int section_ = 0;
};

// One TV tile.
struct MeMenuEntry {
  QString key;
  QString icon;
  QString title;
  std::optional<QString> subtitle;
  std::function<void()> action;
  std::optional<ui::OpenDelegate> page;  // opened when there is no action
  bool destructive = false;
  bool busy = false;
};
// Busy: nothing; an action: run it; else the page as a TV page titled with
// the page title (the title when none).
void activateEntry(const MeMenuEntry& entry, const ui::RowEnvironment& env);

// The TV grid: its entries as maps for the tiles (key, icon, title, subtitle,
// hasSubtitle, hasPage, destructive, busy).
class TvSettingsHomeModel : public qirvo::screens::SettingsHomeBase {
  Q_OBJECT
  Q_PROPERTY(QVariantList entries READ entryMaps NOTIFY entriesChanged)
 public:
  using SettingsHomeBase::SettingsHomeBase;
  const std::vector<MeMenuEntry>& entryList() const { return entries_; }
  QVariantList entryMaps() const;
  Q_INVOKABLE void activateAt(int index);

 signals:
  void entriesChanged();

 protected:
  std::vector<ui::ListItem> buildRows() override;

 private:
  std::vector<MeMenuEntry> entries_;
};

}  // namespace qirvo::screens
