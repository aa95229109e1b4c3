#include "host/lib/plugins/url_launcher_plugin.h"

#include <QDesktopServices>

namespace qirvo::host {

namespace {

// The argument's URL, or none when it is absent or not an absolute URL.
std::optional<QUrl> urlArgument(const QVariant& arguments) {
  const QString text = arguments.toMap().value(QStringLiteral("url")).toString();
  const QUrl url(text, QUrl::StrictMode);
  if (text.isEmpty() || !url.isValid() || url.isRelative()) return std::nullopt;
  return url;
}

}  // namespace

UrlOpener desktopUrlOpener() {
  return {[](const QUrl& url) { return !url.scheme().isEmpty() && (!url.host().isEmpty() || !url.path().isEmpty()); },
          [](const QUrl& url) { return QDesktopServices::openUrl(url); }};
}

void registerUrlLauncherPlugin(PluginRegistrar& registrar) { registerUrlLauncherPlugin(registrar, desktopUrlOpener()); }

void registerUrlLauncherPlugin(PluginRegistrar& registrar, UrlOpener opener) {
  registrar.channels.setMethodCallHandler(
      QString::fromLatin1(kUrlLauncherChannel), [opener = std::move(opener)](const MethodCall& call, MethodReply reply) {
        const bool launch = call.method == QStringLiteral("launch");
        if (!launch && call.method != QStringLiteral("canLaunch")) return reply.notImplemented();
        const auto url = urlArgument(call.arguments);
        if (!url) return reply.error(QStringLiteral("argument_error"), QStringLiteral("Invalid URL"));
        if (!opener.canOpen(*url)) return reply.success(false);
        reply.success(launch ? opener.open(*url) : true);
      });
}

}  // namespace qirvo::host
