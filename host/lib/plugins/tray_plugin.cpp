#include "host/lib/plugins/tray_plugin.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>

namespace qirvo::host {

using shell::TrayMenuItem;

QString trayMenuLabel(const QString& label) {
  QString shown = label;
  return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

TrayManagerPlugin::TrayManagerPlugin(std::function<bool()> available)
    : available_(available ? std::move(available) : std::function<bool()>(QSystemTrayIcon::isSystemTrayAvailable)) {}

TrayManagerPlugin::~TrayManagerPlugin() = default;

void TrayManagerPlugin::registerWith(PluginRegistrar& registrar) {
  auto plugin = std::make_shared<TrayManagerPlugin>();
  plugin->registerWith(registrar.channels, plugin);
}

void TrayManagerPlugin::registerWith(HostChannels& channels, const std::shared_ptr<TrayManagerPlugin>& self) {
  // The handler holds the plugin: the status item lives as long as the channel.
  channels.setMethodCallHandler(QString::fromLatin1(shell::kTrayManagerChannel),
                                [self](const MethodCall& call, MethodReply reply) { self->handle(call, reply); });
  channels.setStreamHandler(QString::fromLatin1(shell::kTrayManagerEventsChannel), self);
}

QSystemTrayIcon& TrayManagerPlugin::ensureIcon() {
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    // Qt reports no separate press and release; each activation is sent as both.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        sendEvent(QStringLiteral("onTrayIconMouseDown"));
        sendEvent(QStringLiteral("onTrayIconMouseUp"));
      } else if (reason == QSystemTrayIcon::Context) {
        sendEvent(QStringLiteral("onTrayIconRightMouseDown"));
        sendEvent(QStringLiteral("onTrayIconRightMouseUp"));
      }
    });
  }
  return *icon_;
}

void TrayManagerPlugin::fill(QMenu& menu, const std::vector<TrayMenuItem>& items) {
  for (const TrayMenuItem& item : items) {
    switch (item.type) {
      case TrayMenuItem::Type::separator: menu.addSeparator(); break;
      case TrayMenuItem::Type::submenu: {
        QMenu* sub = menu.addMenu(trayMenuLabel(item.label));
        sub->setEnabled(!item.disabled);
        fill(*sub, item.submenu);
        break;
      }
      case TrayMenuItem::Type::normal:
      case TrayMenuItem::Type::checkbox: {
        QAction* action = menu.addAction(trayMenuLabel(item.label));
        action->setEnabled(!item.disabled);
        const bool checkable = item.type == TrayMenuItem::Type::checkbox;
        action->setCheckable(checkable);
        action->setChecked(item.checked);
        const int id = item.id;
        const bool checked = item.checked;
        QObject::connect(action, &QAction::triggered, this, [this, action, id, checkable, checked] {
          // The tick follows the state the application sends next, not the click.
          if (checkable) action->setChecked(checked);
          sendEvent(QStringLiteral("onTrayMenuItemClick"), id);
        });
        break;
      }
    }
  }
}

void TrayManagerPlugin::handle(const MethodCall& call, const MethodReply& reply) {
  const QVariantMap args = call.arguments.toMap();
  const QString& m = call.method;
  auto done = [&](QVariant value = {}) { reply.reply(MethodResult::success(std::move(value))); };
  if (m == QStringLiteral("getCapabilities"))
    // QSystemTrayIcon has no title beside the icon on any platform it runs on here.
    return done(QVariantMap{{QStringLiteral("available"), available_()}, {QStringLiteral("showsTitle"), false}});
  if (m == QStringLiteral("destroy")) {
    if (icon_) icon_->hide();
    icon_.reset();
    menu_.reset();
    title_.clear();
    return done();
  }
  if (m == QStringLiteral("setIcon")) {
    QPixmap image;
    if (!image.loadFromData(QByteArray::fromBase64(args.value(QStringLiteral("base64")).toString().toLatin1())))
      return reply.error(QStringLiteral("BadIcon"), QStringLiteral("The icon is not an image"));
    const int size = args.value(QStringLiteral("iconSize"), 18).toInt();
    QIcon icon(image.scaled(size * 2, size * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon.setIsMask(args.value(QStringLiteral("isTemplate")).toBool());
    QSystemTrayIcon& tray = ensureIcon();
    tray.setIcon(icon);
    tray.show();
    return done();
  }
  if (m == QStringLiteral("setToolTip")) {
    ensureIcon().setToolTip(args.value(QStringLiteral("toolTip")).toString());
    return done();
  }
  if (m == QStringLiteral("setTitle")) {
    title_ = args.value(QStringLiteral("title")).toString();
    return done();
  }
  if (m == QStringLiteral("setContextMenu")) {
    std::vector<TrayMenuItem> items;
    for (const QVariant& item : args.value(QStringLiteral("items")).toList())
      items.push_back(shell::trayMenuItemFromMessage(item.toMap()));
    // Refilled in place: a menu that is open shows the new items at once, so a
    // click on it always names an item of the menu last sent.
    if (!menu_) menu_ = std::make_unique<QMenu>();
    menu_->clear();
    for (QMenu* sub : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    fill(*menu_, items);
    return done();
  }
  if (m == QStringLiteral("popUpContextMenu")) {
    if (!menu_) return done();
    if (args.value(QStringLiteral("bringAppToFront")).toBool()) menu_->activateWindow();
    const QRect at = icon_ ? icon_->geometry() : QRect();
    menu_->popup(at.isValid() && !at.isEmpty() ? at.bottomLeft() : QCursor::pos());
    return done();
  }
  reply.reply(MethodResult::notImplemented());
}

void TrayManagerPlugin::sendEvent(const QString& name, std::optional<int> id) {
  if (!sink_) return;
  QVariantMap event{{QStringLiteral("eventName"), name}};
  if (id) event.insert(QStringLiteral("id"), *id);
  sink_->success(event);
}

std::optional<ChannelError> TrayManagerPlugin::onListen(const QVariant&, EventSink sink) {
  sink_ = sink;
  return std::nullopt;
}

std::optional<ChannelError> TrayManagerPlugin::onCancel(const QVariant&) {
  sink_.reset();
  return std::nullopt;
}

}  // namespace qirvo::host
