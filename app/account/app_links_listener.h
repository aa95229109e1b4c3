#pragma once
// Receives the links the platform hands the app (the launch link and the ones
// opened later) and dispatches them by form: login links to the login
// callback, VPN-toggle links to the toggle callback, configuration-install
// links to the handler the start-up code gives. Links are logged without the
// value of their "token" key.
//
//   listener->onLoginLink = [&](QString link) { return coordinator.dropResult(link); };
//   co_await listener->initAppLinksListen([](const QString& url) { /* install */ });
//
// The callbacks are called and not awaited: an error they raise goes to the
// guarded zone.
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/platform/app_links_channel.h"

namespace qirvo::account {

inline constexpr const char* kLinkLogTag = "LINK";

class AppLinksListener {
 public:
  using InstallConfigHandler = std::function<void(const QString& url)>;
  using LoginLinkCallback = std::function<QCoro::Task<void>(QString link)>;
  using VpnToggleCallback = std::function<QCoro::Task<void>()>;

  explicit AppLinksListener(std::shared_ptr<platform::AppLinksChannel> appLinks);
  ~AppLinksListener();
  AppLinksListener(const AppLinksListener&) = delete;
  AppLinksListener& operator=(const AppLinksListener&) = delete;

  // By the first matching form: scheme "qirvo" and path "/login" (with the key
  // "token": the login callback, else a log line only); scheme "qirvo" and path
  // "/vpn/toggle"; host "install-config" with the key "url"; else nothing.
  void handleAppLink(const QUrl& link, const InstallConfigHandler& installConfig);
  // The text read as a link and dispatched with the handler the last
  // initAppLinksListen was given (install links are ignored before that).
  void handleLinkText(const QString& text);
  // None for no launch link or an empty one.
  QCoro::Task<std::optional<QUrl>> getInitialLink();
  void cancel();
  // Cancels the current subscription, dispatches the launch link (a failure is
  // logged and listening goes on), then subscribes to later links.
  QCoro::Task<void> initAppLinksListen(InstallConfigHandler installConfig);

  bool isListening() const { return subscription_ != nullptr; }

  // None until the coordinator binds them.
  LoginLinkCallback onLoginLink;
  VpnToggleCallback onVpnToggle;

 private:
  std::shared_ptr<platform::AppLinksChannel> appLinks_;
  std::unique_ptr<platform::AppLinksSubscription> subscription_;
  InstallConfigHandler installConfig_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The text of a link for a LINK line: its "token" value left out, then sealed
// as a sensitive value.
QString linkForLog(const QString& link);

}  // namespace qirvo::account
