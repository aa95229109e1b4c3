#pragma once
// The account page's controller: what its actions do, without a window. The
// view gives it the page's context; "the page is still shown" is that
// context being mounted. After every await, flags and messages change only
// while the page is shown.
//
//   AccountPage page(container, pageContext);
//   co_await page.deleteAccount();
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/ui/ports/view_context.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::account {

inline constexpr const char* kUserLogTag = "USER";

class AccountPage {
 public:
  AccountPage(state::ProviderContainer& container, ui::ViewContextPtr context);

  virtual ~AccountPage() = default;

  // The confirmation dialog, then the deletion request; a deleted account is
  // logged out. Sets no busy state.
  QCoro::Task<void> deleteAccount();

  bool refreshing() const { return refreshing_; }
  bool loggingOut() const { return loggingOut_; }
  // Called after either flag changed.
  void setOnStateChanged(std::function<void()> onChanged) { onStateChanged_ = std::move(onChanged); }

  // Reloads the profile into the stored session; a second call while one
  // runs does nothing. Failures are logged, never shown.
  QCoro::Task<void> refreshUserInfo();
  // Asks, then logs out. A failing logout resets the flag and rethrows, so
  // the press handler's guarded zone records it.
  QCoro::Task<void> confirmLogout();
  // The update prompt, forced as the remote configuration announces it.
  QCoro::Task<void> openUpdatePrompt();
  // The user centre at `path` ("/user", "/user/shop", ...) with a one-time
  // web token, in the browser.
  virtual QCoro::Task<void> openUserCenter(QString path);
  // A web address in the browser.
  virtual QCoro::Task<void> openUrl(QString url);

 protected:
  bool shown() const;
  void showMessageIfShown(const QString& text) const;
  // Steps 1-3 of opening the user centre: the one-time address, or none
  // after the refusal's message was shown. Errors pass through.
  QCoro::Task<std::optional<QString>> userCenterUrl(QString path);

  state::ProviderContainer& container_;
  ui::ViewContextPtr context_;

 private:
  QCoro::Task<void> openInBrowser(QString url, QString failureLogPrefix);
  void setRefreshing(bool value);
  void setLoggingOut(bool value);

  bool refreshing_ = false;
  bool loggingOut_ = false;
  std::function<void()> onStateChanged_;
};

// The TV layout's page: the same refresh, logout and update prompt; every
// link is shown as a QR code for a phone instead of opened.
class TvAccountPage final : public AccountPage {
 public:
  using AccountPage::AccountPage;

  QCoro::Task<std::optional<QString>> buildUserCenterUrl(QString path) { return userCenterUrl(std::move(path)); }
  // The QR dialog's refresh fetches a new one-time address.
  QCoro::Task<void> openUserCenter(QString path) override;
  QCoro::Task<void> openUrl(QString url) override;
};

// The user centre's address: "next" of `webUrl`'s query set to `path` (in
// its place when present, else last); everything else kept.
QString userCenterAddress(const QString& webUrl, const QString& path);

}  // namespace qirvo::account
