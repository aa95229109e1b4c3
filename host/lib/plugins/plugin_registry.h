#pragma once
// The toolkit plugins the host registers with the engine. Each plugin gets a
// registrar under its own class name and opens its channels on the engine's
// messenger through it.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "host/lib/channels/host_channels.h"

namespace qirvo::host {

struct PluginRegistrar {
  HostChannels& channels;
  QString pluginName;
};

class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;
  virtual PluginRegistrar registrarForPlugin(const QString& pluginName) = 0;
};

struct GeneratedPlugin {
  int number;
  QString role;
  QString className;
  // Empty: the role has no native half on this platform yet; the plugin is
  // registered without channels until its first user needs one.
  std::function<void(PluginRegistrar&)> registerWithRegistrar;
};

// The 19 plugins in registration order.
const std::vector<GeneratedPlugin>& generatedPlugins();

void RegisterGeneratedPlugins(PluginRegistry& registry);

}  // namespace qirvo::host
