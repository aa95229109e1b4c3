#pragma once
// The host's URL launcher: "canLaunch" and "launch", each with the argument
// {"url": text}, answer a bool. Opening goes through an opener so that no test
// starts a browser; the host's own is the desktop's handler for the URL.
#include <QUrl>

#include <functional>

#include "host/lib/plugins/plugin_registry.h"

namespace qirvo::host {

inline constexpr const char* kUrlLauncherChannel = "plugins.qirvo.org/url_launcher";

struct UrlOpener {
  // Whether the desktop has a handler for the URL's scheme.
  std::function<bool(const QUrl&)> canOpen;
  // Hands the URL to that handler; false when it refused.
  std::function<bool(const QUrl&)> open;
};

// QDesktopServices::openUrl; every absolute URL with a host or path is offered.
UrlOpener desktopUrlOpener();

void registerUrlLauncherPlugin(PluginRegistrar& registrar);
void registerUrlLauncherPlugin(PluginRegistrar& registrar, UrlOpener opener);

}  // namespace qirvo::host
