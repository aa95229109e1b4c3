#include "host/lib/plugins/window_plugins.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>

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
  auto plugin = std::make_shared<WindowManagerPlugin>();
  plugin->registerWith(registrar.channels, plugin);
}

WindowManagerPlugin::WindowManagerPlugin(std::function<QWidget*()> window)
    : window_(window ? std::move(window) : std::function<QWidget*()>(mainWindow)) {}

WindowManagerPlugin::~WindowManagerPlugin() {
  if (watched_) watched_->removeEventFilter(this);
}

void WindowManagerPlugin::registerWith(HostChannels& channels, const std::shared_ptr<WindowManagerPlugin>& self) {
  std::weak_ptr<WindowManagerPlugin> weak = self;
  channels.setMethodCallHandler(QString::fromLatin1(kWindowManagerChannel), [weak](const MethodCall& call,
                                                                                    MethodReply reply) {
    if (auto plugin = weak.lock()) return plugin->handle(call, reply);
    reply.reply(MethodResult::notImplemented());
  });
  channels.setStreamHandler(QString::fromLatin1(kWindowManagerEventsChannel), self);
}

void WindowManagerPlugin::watch(QWidget* window) {
  if (watched_ == window) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = window;
  window->installEventFilter(this);
}

void WindowManagerPlugin::handle(const MethodCall& call, const MethodReply& reply) {
  QWidget* window = window_();
  if (!window) return reply.reply(MethodResult::error({QStringLiteral("NoWindow"), QStringLiteral("No main window"), {}}));
  watch(window);
  const QVariantMap args = call.arguments.toMap();
  auto size = [&](const char* w, const char* h) {
    return QSize(qRound(args.value(QLatin1String(w)).toDouble()), qRound(args.value(QLatin1String(h)).toDouble()));
  };
  auto done = [&](QVariant value = {}) { reply.reply(MethodResult::success(std::move(value))); };
  const QString& m = call.method;
  if (m == QStringLiteral("ensureInitialized")) return done();
  if (m == QStringLiteral("waitUntilReadyToShow")) {
    // The window exists once the host has made it, so it is ready at once.
    const QSize minimum = size("minimumWidth", "minimumHeight");
    if (!minimum.isEmpty()) window->setMinimumSize(minimum);
    const QSize initial = size("width", "height");
    if (!initial.isEmpty()) window->resize(initial);
    return done();
  }
  if (m == QStringLiteral("setTitleBarStyle")) {
    // macOS draws the content under a hidden title bar; Linux window managers keep
    // their decoration, so this is recorded only.
    titleBarHidden_ = args.value(QStringLiteral("titleBarStyle")).toString() == QStringLiteral("hidden");
    return done();
  }
  if (m == QStringLiteral("isFullScreen")) return done(window->isFullScreen());
  if (m == QStringLiteral("setFullScreen")) {
    if (args.value(QStringLiteral("isFullScreen")).toBool())
      window->showFullScreen();
    else if (window->isFullScreen())
      window->showNormal();
    return done();
  }
  if (m == QStringLiteral("isMaximized")) return done(window->isMaximized());
  if (m == QStringLiteral("unmaximize")) {
    if (window->isMaximized()) window->showNormal();
    return done();
  }
  if (m == QStringLiteral("isMinimized")) return done(window->isMinimized());
  if (m == QStringLiteral("restore")) {
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    return done();
  }
  if (m == QStringLiteral("setSize")) {
    window->resize(size("width", "height"));
    return done();
  }
  if (m == QStringLiteral("getSize"))
    return done(QVariantMap{{QStringLiteral("width"), double(window->width())},
                            {QStringLiteral("height"), double(window->height())}});
  if (m == QStringLiteral("setMinimumSize")) {
    window->setMinimumSize(size("width", "height"));
    return done();
  }
  if (m == QStringLiteral("setPreventClose")) {
    preventClose_ = args.value(QStringLiteral("isPreventClose")).toBool();
    return done();
  }
  if (m == QStringLiteral("setSkipTaskbar")) {
    // Qt has no portable skip-taskbar; the state is kept for the Dock and tests.
    skipTaskbar_ = args.value(QStringLiteral("isSkipTaskbar")).toBool();
    return done();
  }
  if (m == QStringLiteral("show")) {
    window->show();
    window->raise();
    window->activateWindow();
    return done();
  }
  if (m == QStringLiteral("hide")) {
    window->hide();
    return done();
  }
  if (m == QStringLiteral("focus")) {
    window->raise();
    window->activateWindow();
    return done();
  }
  if (m == QStringLiteral("isVisible")) return done(window->isVisible());
  reply.reply(MethodResult::notImplemented());
}

bool WindowManagerPlugin::eventFilter(QObject* watched, QEvent* event) {
  if (watched != watched_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Close:
      if (!preventClose_) break;
      event->ignore();
      sendEvent(QStringLiteral("close"));
      return true;
    case QEvent::WindowActivate:
      sendEvent(QStringLiteral("focus"));
      break;
    case QEvent::WindowDeactivate:
      sendEvent(QStringLiteral("blur"));
      break;
    case QEvent::Move:
      sendEvent(QStringLiteral("moved"));
      break;
    case QEvent::Resize:
      sendEvent(QStringLiteral("resized"));
      break;
    case QEvent::WindowStateChange: {
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = watched_->windowState();
      if (now.testFlag(Qt::WindowMinimized) && !before.testFlag(Qt::WindowMinimized))
        sendEvent(QStringLiteral("minimize"));
      else if (!now.testFlag(Qt::WindowMinimized) && before.testFlag(Qt::WindowMinimized))
        sendEvent(QStringLiteral("restore"));
      else if (now.testFlag(Qt::WindowMaximized) && !before.testFlag(Qt::WindowMaximized))
        sendEvent(QStringLiteral("maximize"));
      else if (!now.testFlag(Qt::WindowMaximized) && before.testFlag(Qt::WindowMaximized))
        sendEvent(QStringLiteral("unmaximize"));
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void WindowManagerPlugin::sendEvent(const QString& name) {
  if (sink_) sink_->success(QVariantMap{{QStringLiteral("eventName"), name}});
}

std::optional<ChannelError> WindowManagerPlugin::onListen(const QVariant&, EventSink sink) {
  sink_ = sink;
  return std::nullopt;
}

std::optional<ChannelError> WindowManagerPlugin::onCancel(const QVariant&) {
  sink_.reset();
  return std::nullopt;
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
