#pragma once
// The native halves of the plugins that the application uses today, over Qt:
// path provider, package information, preference store file and connectivity.
// Channel names follow "plugins.qirvo.org/<plugin>".
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

// The stream of connectivity_status: the current kinds on listen, then every
// change of reachability or transport medium (Wi-Fi to Ethernet included),
// never a list equal to the last one sent.
class ConnectivityStreamHandler final : public StreamHandler {
 public:
  explicit ConnectivityStreamHandler(std::function<QStringList()> read);
  std::optional<ChannelError> onListen(const QVariant& arguments, EventSink sink) override;
  std::optional<ChannelError> onCancel(const QVariant& arguments) override;
  // The platform reported a change; sends the kinds when they differ.
  void changed();

 private:
  std::function<QStringList()> read_;
  std::optional<EventSink> sink_;
  std::optional<QStringList> lastSent_;
};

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
