#pragma once
// The native halves of the plugins that the application uses today, over Qt:
// path provider, package information, preference store file and connectivity.
// Channel names follow "plugins.qirvo.org/<plugin>".
#include <QString>

#include "host/lib/plugins/plugin_registry.h"

namespace qirvo::host {

inline constexpr const char* kPathProviderChannel = "plugins.qirvo.org/path_provider";
inline constexpr const char* kPackageInfoChannel = "plugins.qirvo.org/package_info";
inline constexpr const char* kPreferenceStoreChannel = "plugins.qirvo.org/shared_preferences";
inline constexpr const char* kConnectivityChannel = "plugins.qirvo.org/connectivity";
inline constexpr const char* kConnectivityStatusChannel = "plugins.qirvo.org/connectivity_status";

void registerPathProviderPlugin(PluginRegistrar& registrar);
void registerPackageInfoPlugin(PluginRegistrar& registrar);
// The preference file: "<application support>/shared_preferences.json".
void registerPreferenceStorePlugin(PluginRegistrar& registrar);
void registerConnectivityPlugin(PluginRegistrar& registrar);

// The preference store itself, a JSON object file written by rename.
class PreferenceFile {
 public:
  explicit PreferenceFile(QString path) : path_(std::move(path)) {}
  QVariantMap readAll() const;
  bool writeAll(const QVariantMap& values) const;
  const QString& path() const { return path_; }

 private:
  QString path_;
};

void handlePreferenceStoreCall(const PreferenceFile& file, const MethodCall& call, const MethodReply& reply);

}  // namespace qirvo::host
