#include "app/account/app_links_listener.h"

#include "app/account/login_link.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::account {

namespace {

void linkInfo(const QString& message) { shell::AppLogger::logInfo(QString::fromLatin1(kLinkLogTag), message); }

QString linkText(const QUrl& link) { return link.toString(QUrl::FullyEncoded); }

}  // namespace

QString linkForLog(const QString& link) { return shell::SensitiveValue(shell::redactLinkToken(link)).toString(); }

AppLinksListener::AppLinksListener(std::shared_ptr<platform::AppLinksChannel> appLinks)
    : appLinks_(std::move(appLinks)) {}

AppLinksListener::~AppLinksListener() {
  *alive_ = false;
  cancel();
}

void AppLinksListener::handleAppLink(const QUrl& link, const InstallConfigHandler& installConfig) {
  const bool ours = link.scheme() == QLatin1String("qirvo");
  if (ours && link.path() == QLatin1String("/login")) {
    if (!readLinkQuery(link).contains(QStringLiteral("token"))) {
      linkInfo(QStringLiteral("收到 Widget 登录唤起"));
      return;
    }
    const QString text = linkText(link);
    linkInfo(QStringLiteral("收到登录回调: ") + linkForLog(text));
    // A copy runs, so a callback replaced meanwhile does not pull its code away.
    if (onLoginLink)
      async::spawnGuarded([callback = onLoginLink, text] { return callback(text); }, "AppLinksListener.onLoginLink");
    return;
  }
  if (ours && link.path() == QLatin1String("/vpn/toggle")) {
    linkInfo(QStringLiteral("收到 Widget VPN 切换请求"));
    if (onVpnToggle) async::spawnGuarded([callback = onVpnToggle] { return callback(); }, "AppLinksListener.onVpnToggle");
    return;
  }
  if (link.host() == QLatin1String("install-config")) {
    const std::map<QString, QString> query = readLinkQuery(link);
    const auto url = query.find(QStringLiteral("url"));
    if (url != query.end() && installConfig) installConfig(url->second);
  }
}

void AppLinksListener::handleLinkText(const QString& text) { handleAppLink(QUrl(text), installConfig_); }

QCoro::Task<std::optional<QUrl>> AppLinksListener::getInitialLink() {
  auto channel = appLinks_;
  const std::optional<QString> text = co_await channel->initialLink();
  std::optional<QUrl> link;
  if (text && !text->isEmpty()) link = QUrl(*text);
  co_return link;
}

void AppLinksListener::cancel() {
  if (auto subscription = std::move(subscription_)) subscription->cancel();
}

QCoro::Task<void> AppLinksListener::initAppLinksListen(InstallConfigHandler installConfig) {
  const std::shared_ptr<bool> alive = alive_;
  linkInfo(QStringLiteral("initAppLinksListen"));
  cancel();
  installConfig_ = installConfig;
  try {
    auto initial = getInitialLink();
    const std::optional<QUrl> link = co_await std::move(initial);
    if (!*alive) co_return;
    if (link) {
      linkInfo(QStringLiteral("初始链接: ") + linkForLog(linkText(*link)));
      handleAppLink(*link, installConfig);
    }
  } catch (...) {
    linkInfo(QStringLiteral("获取初始链接失败: ") + shell::describeErrorForLog(std::current_exception()));
  }
  if (!*alive) co_return;
  cancel();  // a second call may have subscribed meanwhile
  subscription_ = appLinks_->listen([this, alive, installConfig](const QString& text) {
    if (!*alive) return;
    linkInfo(QStringLiteral("onAppLink: ") + linkForLog(text));
    handleAppLink(QUrl(text), installConfig);
  });
}

}  // namespace qirvo::account
