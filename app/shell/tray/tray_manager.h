#pragma once
// The host's tray plugin as the tray controller uses it: one status item with
// an icon, a title, a tooltip and a context menu, and its mouse and menu
// events. The real form is TrayManagerClient, a client of the host's
// tray-manager channel; tests give a fake.
//
// The channel's messages: "getCapabilities" → {"available", "showsTitle"};
// "destroy"; "setIcon" {"base64", "isTemplate", "iconPosition", "iconSize"};
// "setToolTip" {"toolTip"}; "setTitle" {"title"}; "setContextMenu"
// {"items": [item...]} with item {"id", "type", "label", "checked",
// "disabled", "submenu": [item...]}; "popUpContextMenu" {"bringAppToFront"}.
// Events: {"eventName": "onTrayIconMouseDown" | "onTrayIconMouseUp" |
// "onTrayIconRightMouseDown" | "onTrayIconRightMouseUp" |
// "onTrayMenuItemClick", "id": item id}.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::shell {

inline constexpr const char* kTrayManagerChannel = "plugins.qirvo.org/tray_manager";
inline constexpr const char* kTrayManagerEventsChannel = "plugins.qirvo.org/tray_manager/events";

struct TrayMenuItem {
  enum class Type { normal, checkbox, submenu, separator };
  int id = 0;
  Type type = Type::normal;
  QString label;
  bool checked = false;
  bool disabled = false;
  std::vector<TrayMenuItem> submenu;

  static TrayMenuItem separator(int id) { return {id, Type::separator, {}, false, true, {}}; }
  bool operator==(const TrayMenuItem&) const = default;
};

QVariantMap trayMenuItemMessage(const TrayMenuItem& item);
TrayMenuItem trayMenuItemFromMessage(const QVariantMap& message);

struct TrayEvent {
  enum class Kind { leftMouseDown, leftMouseUp, rightMouseDown, rightMouseUp, menuItemClick };
  Kind kind = Kind::leftMouseDown;
  int id = 0;  // the clicked item's
  bool operator==(const TrayEvent&) const = default;
};

struct TrayIconOptions {
  bool isTemplate = true;
  bool leftOfTitle = true;
  int size = 18;
};

struct TrayCapabilities {
  bool available = false;   // a tray host shows status items
  bool showsTitle = false;  // the status item can show a title beside its icon
};

// Listening lasts as long as the handle is held.
using TrayListening = std::shared_ptr<void>;

class TrayManager {
 public:
  virtual ~TrayManager() = default;
  virtual QCoro::Task<TrayCapabilities> capabilities() = 0;
  virtual QCoro::Task<void> destroy() = 0;
  virtual QCoro::Task<void> setIcon(QByteArray png, TrayIconOptions options) = 0;
  virtual QCoro::Task<void> setToolTip(QString text) = 0;
  virtual QCoro::Task<void> setTitle(QString title) = 0;
  virtual QCoro::Task<void> setContextMenu(std::vector<TrayMenuItem> items) = 0;
  virtual QCoro::Task<void> popUpContextMenu(bool bringAppToFront) = 0;
  virtual TrayListening listen(std::function<void(const TrayEvent&)> onEvent) = 0;
};

class TrayManagerClient final : public TrayManager {
 public:
  explicit TrayManagerClient(platform::Messenger& messenger)
      : channel_(messenger, platform::MessengerSide::App, QString::fromLatin1(kTrayManagerChannel)),
        events_(messenger, QString::fromLatin1(kTrayManagerEventsChannel)) {}
  static std::shared_ptr<TrayManagerClient> of(platform::Messenger& messenger) {
    return messenger.attachment<TrayManagerClient>();
  }

  // A host without the channel has no tray: nothing available.
  QCoro::Task<TrayCapabilities> capabilities() override;
  QCoro::Task<void> destroy() override;
  QCoro::Task<void> setIcon(QByteArray png, TrayIconOptions options) override;
  QCoro::Task<void> setToolTip(QString text) override;
  QCoro::Task<void> setTitle(QString title) override;
  QCoro::Task<void> setContextMenu(std::vector<TrayMenuItem> items) override;
  QCoro::Task<void> popUpContextMenu(bool bringAppToFront) override;
  // Events of an unknown name are passed over.
  TrayListening listen(std::function<void(const TrayEvent&)> onEvent) override;

 private:
  QCoro::Task<void> call(QString method, QVariant arguments = {});

  platform::MethodChannel channel_;
  platform::EventChannel events_;
};

}  // namespace qirvo::shell
