#include "host/lib/plugins/window_plugins.h"

#include <QApplication>

namespace qirvo::host {

namespace {

WindowExtPlugin* gWindowExt = nullptr;

QWidget* mainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("qirvo::host::MainWindow")) return w;
  return nullptr;
}

}  // namespace

void registerWindowManagerPlugin(PluginRegistrar& registrar) {
  registrar.messenger.setMethodCallHandler(QString::fromLatin1(kWindowManagerChannel), [](const MethodCall& call,
                                                                                           MethodReply reply) {
    QWidget* window = mainWindow();
    if (!window) return reply(MethodResult::failure({QStringLiteral("NoWindow"), QStringLiteral("No main window"), {}}));
    if (call.method == QStringLiteral("show")) {
      window->show();
      window->raise();
      window->activateWindow();
      return reply(MethodResult::success());
    }
    if (call.method == QStringLiteral("hide")) {
      window->hide();
      return reply(MethodResult::success());
    }
    if (call.method == QStringLiteral("isVisible")) return reply(MethodResult::success(window->isVisible()));
    reply(MethodResult::notImplemented());
  });
}

WindowExtPlugin* WindowExtPlugin::sharedInstance() { return gWindowExt; }

WindowExtPlugin::~WindowExtPlugin() {
  if (gWindowExt == this) gWindowExt = nullptr;
}

void WindowExtPlugin::registerWith(PluginRegistrar& registrar) {
  auto plugin = std::make_shared<WindowExtPlugin>();
  gWindowExt = plugin.get();
  std::weak_ptr<WindowExtPlugin> weak = plugin;
  registrar.messenger.setMethodCallHandler(QString::fromLatin1(kWindowExtChannel), [weak](const MethodCall& call,
                                                                                       MethodReply reply) {
    auto self = weak.lock();
    if (!self) return reply(MethodResult::notImplemented());
    if (call.method == QStringLiteral("syncTerminateHandler")) {
      self->terminateHandlerEnabled_ = call.arguments.toMap().value(QStringLiteral("enabled")).toBool();
      return reply(MethodResult::success());
    }
    reply(MethodResult::notImplemented());
  });
  registrar.messenger.setStreamHandler(QString::fromLatin1(kWindowExtEventsChannel), plugin);
}

void WindowExtPlugin::passTerminationRequest() {
  if (sink_) sink_(QStringLiteral("onTerminate"));
}

std::optional<ChannelError> WindowExtPlugin::onListen(const QVariant&, EventSink sink) {
  sink_ = std::move(sink);
  return std::nullopt;
}

std::optional<ChannelError> WindowExtPlugin::onCancel(const QVariant&) {
  sink_ = nullptr;
  return std::nullopt;
}

}  // namespace qirvo::host
