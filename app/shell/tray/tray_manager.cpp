#include "app/shell/tray/tray_manager.h"

#include <QVariantList>

#include <array>
#include <utility>

namespace qirvo::shell {

namespace {

constexpr std::array<std::pair<TrayMenuItem::Type, const char*>, 4> kTypeNames{{
    {TrayMenuItem::Type::normal, "normal"},
    {TrayMenuItem::Type::checkbox, "checkbox"},
    {TrayMenuItem::Type::submenu, "submenu"},
    {TrayMenuItem::Type::separator, "separator"},
}};

constexpr std::array<std::pair<TrayEvent::Kind, const char*>, 5> kEventNames{{
    {TrayEvent::Kind::leftMouseDown, "onTrayIconMouseDown"},
    {TrayEvent::Kind::leftMouseUp, "onTrayIconMouseUp"},
    {TrayEvent::Kind::rightMouseDown, "onTrayIconRightMouseDown"},
    {TrayEvent::Kind::rightMouseUp, "onTrayIconRightMouseUp"},
    {TrayEvent::Kind::menuItemClick, "onTrayMenuItemClick"},
}};

}  // namespace

QVariantMap trayMenuItemMessage(const TrayMenuItem& item) {
  QString type;
  for (const auto& [value, name] : kTypeNames)
    if (value == item.type) type = QString::fromLatin1(name);
  QVariantList submenu;
  for (const TrayMenuItem& child : item.submenu) submenu.push_back(trayMenuItemMessage(child));
  return {{QStringLiteral("id"), item.id},
          {QStringLiteral("type"), type},
          {QStringLiteral("label"), item.label},
          {QStringLiteral("checked"), item.checked},
          {QStringLiteral("disabled"), item.disabled},
          {QStringLiteral("submenu"), submenu}};
}

TrayMenuItem trayMenuItemFromMessage(const QVariantMap& message) {
  TrayMenuItem item;
  item.id = message.value(QStringLiteral("id")).toInt();
  const QString type = message.value(QStringLiteral("type")).toString();
  for (const auto& [value, name] : kTypeNames)
    if (type == QLatin1String(name)) item.type = value;
  item.label = message.value(QStringLiteral("label")).toString();
  item.checked = message.value(QStringLiteral("checked")).toBool();
  item.disabled = message.value(QStringLiteral("disabled")).toBool();
  for (const QVariant& child : message.value(QStringLiteral("submenu")).toList())
    item.submenu.push_back(trayMenuItemFromMessage(child.toMap()));
  return item;
}

QCoro::Task<TrayCapabilities> TrayManagerClient::capabilities() {
  QVariantMap reply;
  try {
    auto asking = channel_.invoke(QStringLiteral("getCapabilities"));
    reply = (co_await asking).toMap();
  } catch (const platform::NotImplementedException&) {
    co_return TrayCapabilities{};
  }
  co_return TrayCapabilities{.available = reply.value(QStringLiteral("available")).toBool(),
                             .showsTitle = reply.value(QStringLiteral("showsTitle")).toBool()};
}

QCoro::Task<void> TrayManagerClient::call(QString method, QVariant arguments) {
  co_await channel_.invoke(method, arguments);
}

QCoro::Task<void> TrayManagerClient::destroy() { return call(QStringLiteral("destroy")); }

QCoro::Task<void> TrayManagerClient::setIcon(QByteArray png, TrayIconOptions options) {
  return call(QStringLiteral("setIcon"),
              QVariantMap{{QStringLiteral("base64"), QString::fromLatin1(png.toBase64())},
                          {QStringLiteral("isTemplate"), options.isTemplate},
                          {QStringLiteral("iconPosition"),
                           options.leftOfTitle ? QStringLiteral("left") : QStringLiteral("right")},
                          {QStringLiteral("iconSize"), options.size}});
}

QCoro::Task<void> TrayManagerClient::setToolTip(QString text) {
  return call(QStringLiteral("setToolTip"), QVariantMap{{QStringLiteral("toolTip"), text}});
}

QCoro::Task<void> TrayManagerClient::setTitle(QString title) {
  return call(QStringLiteral("setTitle"), QVariantMap{{QStringLiteral("title"), title}});
}

QCoro::Task<void> TrayManagerClient::setContextMenu(std::vector<TrayMenuItem> items) {
  QVariantList list;
  for (const TrayMenuItem& item : items) list.push_back(trayMenuItemMessage(item));
  return call(QStringLiteral("setContextMenu"), QVariantMap{{QStringLiteral("items"), list}});
}

QCoro::Task<void> TrayManagerClient::popUpContextMenu(bool bringAppToFront) {
  return call(QStringLiteral("popUpContextMenu"), QVariantMap{{QStringLiteral("bringAppToFront"), bringAppToFront}});
}

TrayListening TrayManagerClient::listen(std::function<void(const TrayEvent&)> onEvent) {
  platform::EventCallbacks callbacks;
  callbacks.onEvent = [onEvent = std::move(onEvent)](const QVariant& message) {
    const QVariantMap map = message.toMap();
    const QString name = map.value(QStringLiteral("eventName")).toString();
    for (const auto& [kind, eventName] : kEventNames)
      if (name == QLatin1String(eventName)) return onEvent({kind, map.value(QStringLiteral("id")).toInt()});
  };
  return std::make_shared<platform::EventSubscription>(events_.listen(std::move(callbacks)));
}

}  // namespace qirvo::shell
