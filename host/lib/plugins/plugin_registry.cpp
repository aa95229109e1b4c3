#include "host/lib/plugins/plugin_registry.h"

#include "host/lib/plugins/host_plugins.h"
#include "host/lib/plugins/tray_plugin.h"
#include "host/lib/plugins/url_launcher_plugin.h"
#include "host/lib/plugins/window_plugins.h"

namespace qirvo::host {

const std::vector<GeneratedPlugin>& generatedPlugins() {
  static const std::vector<GeneratedPlugin> plugins = {
      {1, QStringLiteral("app links"), QStringLiteral("AppLinksPlugin"), {}},
      {2, QStringLiteral("network connectivity"), QStringLiteral("ConnectivityPlugin"), registerConnectivityPlugin},
      {3, QStringLiteral("device information"), QStringLiteral("DeviceInfoPlugin"), {}},
      {4, QStringLiteral("file picker"), QStringLiteral("FilePickerPlugin"), {}},
      {5, QStringLiteral("keychain-based secure storage"), QStringLiteral("SecureStoragePlugin"), {}},
      {6, QStringLiteral("barcode and QR-code scanner"), QStringLiteral("BarcodeScannerPlugin"), {}},
      {7, QStringLiteral("package information"), QStringLiteral("PackageInfoPlugin"), registerPackageInfoPlugin},
      {8, QStringLiteral("path provider"), QStringLiteral("PathProviderPlugin"), registerPathProviderPlugin},
      {9, QStringLiteral("screen information"), QStringLiteral("ScreenRetrieverPlugin"), {}},
      {10, QStringLiteral("crash reporting"), QStringLiteral("CrashReportingPlugin"), {}},
      {11, QStringLiteral("share sheet"), QStringLiteral("SharePlugin"), {}},
      {12, QStringLiteral("preference store"), QStringLiteral("SharedPreferencesPlugin"), registerPreferenceStorePlugin},
      {13, QStringLiteral("SQLite database"), QStringLiteral("SqlitePlugin"), {}},
      {14, QStringLiteral("tray icon and menu"), QStringLiteral("TrayManagerPlugin"),
       [](PluginRegistrar& r) { TrayManagerPlugin::registerWith(r); }},
      {15, QStringLiteral("URL launcher"), QStringLiteral("UrlLauncherPlugin"),
       [](PluginRegistrar& r) { registerUrlLauncherPlugin(r); }},
      {16, QStringLiteral("web crypto"), QStringLiteral("WebCryptoPlugin"), {}},
      {17, QStringLiteral("web view"), QStringLiteral("WebViewPlugin"), {}},
      {18, QStringLiteral("extra window channel"), QStringLiteral("WindowExtPlugin"), WindowExtPlugin::registerWith},
      {19, QStringLiteral("window management"), QStringLiteral("WindowManagerPlugin"), registerWindowManagerPlugin},
  };
  return plugins;
}

void RegisterGeneratedPlugins(PluginRegistry& registry) {
  for (const auto& plugin : generatedPlugins()) {
    PluginRegistrar registrar = registry.registrarForPlugin(plugin.className);
    if (plugin.registerWithRegistrar) plugin.registerWithRegistrar(registrar);
  }
}

}  // namespace qirvo::host
