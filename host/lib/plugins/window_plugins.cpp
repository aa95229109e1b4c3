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
  registrar.channels.setMethodCallHandler(QString::fromLatin1(kWindowManagerChannel), [](const MethodCall& call,
                                                                                           MethodReply reply) {
    QWidget* window = mainWindow();
    if (!window) return reply.reply(MethodResult::error({QStringLiteral("NoWindow"), QStringLiteral("No main window"), {}}));
    if (call.method == QStringLiteral("show")) {
      window->show();
      window->raise();
      window->activateWindow();
      return reply.reply(MethodResult::success());
    }
    if (call.method == QStringLiteral("hide")) {
      window->hide();
      return reply.reply(MethodResult::success());
    }
    if (call.method == QStringLiteral("isVisible")) return reply.reply(MethodResult::success(window->isVisible()));
    reply.reply(MethodResult::notImplemented());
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
  registrar.channels.setMethodCallHandler(QString::fromLatin1(kWindowExtChannel), [weak](const MethodCall& call,
                                                                                       MethodReply reply) {
    auto self = weak.lock();
    if (!self) return reply.reply(MethodResult::notImplemented());
    if (call.method == QStringLiteral("syncTerminateHandler")) {
      self->terminateHandlerEnabled_ = call.arguments.toMap().value(QStringLiteral("enabled")).toBool();
      return reply.reply(MethodResult::success());
    }
    reply.reply(MethodResult::notImplemented());
  });
  registrar.channels.setStreamHandler(QString::fromLatin1(kWindowExtEventsChannel), plugin);
}

void WindowExtPlugin::passTerminationRequest() {
  if (sink_) sink_->success(QStringLiteral("onTerminate"));
}

std::optional<ChannelError> WindowExtPlugin::onListen(const QVariant&, EventSink sink) {
  sink_ = sink;
  return std::nullopt;
}

std::optional<ChannelError> WindowExtPlugin::onCancel(const QVariant&) {
  sink_.reset();
  return std::nullopt;
}

}  // namespace qirvo::host
