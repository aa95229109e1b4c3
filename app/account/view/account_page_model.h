#pragma once
// The account page's view model: what its cards, menu rows and Logout button
// show, followed live from the stored session and the remote configuration,
// and the page's actions for its buttons. Created by the page's QML; at
// creation it refreshes the profile once.
//
//   AccountPageModel { id: account }     // inside the page
//   onClicked: account.refresh()
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/account/account_page_options.h"
#include "app/account/session/auth_state.h"
#include "app/account/view/account_cards.h"
#include "app/account/view/account_page.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::account {

// The service's privacy page: a build setting (the stand-in site's in test
// builds that name one).
QString privacyPageUrl();

class AccountPageModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  // False until the model follows a container: the page draws nothing before.
  Q_PROPERTY(bool attached READ attached NOTIFY changed)
  Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY changed)
  Q_PROPERTY(bool hasUserInfo READ hasUserInfo NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  Q_PROPERTY(bool loggingOut READ loggingOut NOTIFY changed)
  Q_PROPERTY(bool tv READ tv NOTIFY changed)
  Q_PROPERTY(QString userName READ userName NOTIFY changed)
  Q_PROPERTY(QString userEmail READ userEmail NOTIFY changed)
  Q_PROPERTY(bool showPlan READ showPlan NOTIFY changed)
  Q_PROPERTY(bool planFree READ planFree NOTIFY changed)
  Q_PROPERTY(QString planLabel READ planLabel NOTIFY changed)
  Q_PROPERTY(QString planExpiry READ planExpiry NOTIFY changed)
  // [{kind: "balance" | "onlineDevices" | "membershipDuration", label, value, highlight}]
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(bool userCardTappable READ userCardTappable NOTIFY changed)
  Q_PROPERTY(QString trafficText READ trafficText NOTIFY changed)
  Q_PROPERTY(QString todayText READ todayText NOTIFY changed)
  Q_PROPERTY(double usageRatio READ usageRatio NOTIFY changed)
  // "primary", "orange" or "red"
  Q_PROPERTY(QString usageColor READ usageColor NOTIFY changed)
  // The settings home rows that lead back into this page.
  Q_PROPERTY(bool showNewVersion READ showNewVersion NOTIFY changed)
  Q_PROPERTY(bool showBuyPlan READ showBuyPlan NOTIFY changed)
  Q_PROPERTY(bool showTickets READ showTickets NOTIFY changed)
  Q_PROPERTY(bool showQrLogin READ showQrLogin NOTIFY changed)
  // The switches as the remote configuration gives them, for the menu's inputs.
  Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY changed)
  Q_PROPERTY(bool forceUpdate READ forceUpdate NOTIFY changed)
  Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY changed)
  Q_PROPERTY(bool buyPlanSwitch READ buyPlanSwitch NOTIFY changed)
  Q_PROPERTY(bool userPageLinksSwitch READ userPageLinksSwitch NOTIFY changed)
  Q_PROPERTY(QString privacyUrl READ privacyUrl CONSTANT)


 public:
  explicit AccountPageModel(QObject* parent = nullptr);
  ~AccountPageModel() override;
  void classBegin() override {}
  void componentComplete() override;

  // Starts over a container and the page's context directly (tests). The
  // clock gives seconds since the Unix epoch.
  void attach(state::ProviderContainer& container, ui::ViewContextPtr context,
              std::function<std::int64_t()> clock = {});

  bool attached() const { return page_ != nullptr; }
  bool loggedIn() const { return auth_.appToken.has_value(); }
  bool hasUserInfo() const { return auth_.userInfo.has_value(); }
  bool refreshing() const { return page_ && page_->refreshing(); }
  bool loggingOut() const { return page_ && page_->loggingOut(); }
  bool tv() const { return tv_; }
  QString userName() const;
  QString userEmail() const;
  bool showPlan() const { return options_.showMembershipInfo; }
  bool planFree() const;
  QString planLabel() const;
  QString planExpiry() const;
  QVariantList chips() const;
  bool userCardTappable() const { return options_.showUserPageLinks; }
  QString trafficText() const;
  QString todayText() const;
  double usageRatio() const;
  QString usageColor() const;
  bool showNewVersion() const { return options_.updateInfo.hasUpdate && !options_.updateInfo.forceUpdate; }
  bool showBuyPlan() const { return options_.showBuyPlan && options_.showUserPageLinks; }
  bool showTickets() const { return options_.showUserPageLinks; }
  bool showQrLogin() const { return !tv_ && qrScanSupported_ && loggedIn(); }
  bool hasUpdate() const { return options_.updateInfo.hasUpdate; }
  bool forceUpdate() const { return options_.updateInfo.forceUpdate; }
  QString latestVersion() const { return QString::fromStdString(options_.updateInfo.latestVersion); }
  bool buyPlanSwitch() const { return options_.showBuyPlan; }
  bool userPageLinksSwitch() const { return options_.showUserPageLinks; }
  QString privacyUrl() const { return privacyPageUrl(); }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void logout();
  Q_INVOKABLE void openUserCenter(const QString& path);
  Q_INVOKABLE void openPrivacy();
  // In the browser; on TV as a QR code.
  Q_INVOKABLE void openUrl(const QString& url);
  Q_INVOKABLE void openUpdatePrompt();
  Q_INVOKABLE void deleteAccount();

  AccountPage* page() const { return page_.get(); }

 signals:
  void changed();

 private:
  UserCardContent card() const;

  state::ProviderContainer* container_ = nullptr;
  std::shared_ptr<AccountPage> page_;
  std::function<std::int64_t()> clock_;
  AuthState auth_;
  AccountPageOptions options_;
  bool tv_ = false;
  bool qrScanSupported_ = false;
  std::vector<state::ProviderSubscription> subscriptions_;
  int messagesListener_ = -1;
};

}  // namespace qirvo::account
