#pragma once
// The UI engine's view: a Qt Quick window with its own QML engine, embedded in
// the host's main window, and the messenger the host's channels and the
// plugins live on. It doubles as the plugin registry.
//
// The window renders on its own (a render thread where the platform has one)
// instead of through the widget stack; this widget only places it, passes
// keyboard focus on to it and owns it.
#include <QWidget>
#include <functional>

#include "host/lib/channels/host_channels.h"
#include "host/lib/plugins/plugin_registry.h"

class QQmlEngine;
class QQuickView;

namespace qirvo::host {

class EngineViewController;
using EngineEntryPoint = std::function<void(EngineViewController&)>;

class EngineViewController final : public QWidget, public PluginRegistry {
  Q_OBJECT
 public:
  // The entry point runs on the next event-loop turn, so everything the host
  // opens in the same turn exists before the application's first message.
  explicit EngineViewController(EngineEntryPoint entryPoint, QWidget* parent = nullptr);

  // The window the application draws in; shown and hidden with this widget.
  QQuickView* quickWindow() const { return view_; }
  QQmlEngine* engine() const;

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
  QQuickView* view_;  // owned by its container, a child of this widget
};

}  // namespace qirvo::host
