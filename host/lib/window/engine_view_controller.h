#pragma once
// The UI engine's view: a Qt Quick view with its own QML engine and the
// messenger the host's channels and the plugins live on. It doubles as the
// plugin registry.
#include <QQuickWidget>
#include <functional>

#include "host/lib/channels/host_channels.h"
#include "host/lib/plugins/plugin_registry.h"

namespace qirvo::host {

class EngineViewController;
using EngineEntryPoint = std::function<void(EngineViewController&)>;

class EngineViewController final : public QQuickWidget, public PluginRegistry {
  Q_OBJECT
 public:
  // The entry point runs on the next event-loop turn, so everything the host
  // opens in the same turn exists before the application's first message.
  explicit EngineViewController(EngineEntryPoint entryPoint, QWidget* parent = nullptr);

  platform::Messenger& messenger() { return messenger_; }
  HostChannels& channels() { return channels_; }
  PluginRegistrar registrarForPlugin(const QString& pluginName) override;
  const QStringList& registeredPlugins() const { return registeredPlugins_; }
  bool entryPointRan() const { return entryPointRan_; }

 signals:
  void entryPointFinished();

 private:
  platform::Messenger messenger_;
  HostChannels channels_{messenger_};
  QStringList registeredPlugins_;
  bool entryPointRan_ = false;
};

}  // namespace qirvo::host
