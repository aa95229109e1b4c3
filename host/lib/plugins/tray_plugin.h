#pragma once
// The tray plugin over QSystemTrayIcon and a QMenu: one status item, made on
// the first icon and gone on destroy, and the context menu the application
// last sent, popped up when the application asks (after a right click).
// Messages: app/shell/tray/tray_manager.h.
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

#include "app/shell/tray/tray_manager.h"
#include "host/lib/plugins/plugin_registry.h"

namespace qirvo::host {

// A label as QMenu shows it: "&" stands for itself, not for a mnemonic.
QString trayMenuLabel(const QString& label);

class TrayManagerPlugin final : public QObject, public StreamHandler {
 public:
  // available: whether a tray host shows status items (by default Qt's answer).
  explicit TrayManagerPlugin(std::function<bool()> available = {});
  ~TrayManagerPlugin() override;
  static void registerWith(PluginRegistrar& registrar);
  void registerWith(HostChannels& channels, const std::shared_ptr<TrayManagerPlugin>& self);
  void handle(const MethodCall& call, const MethodReply& reply);

  QSystemTrayIcon* icon() const { return icon_.get(); }
  QMenu* menu() const { return menu_.get(); }
  // Kept, though no status item here can show it.
  const QString& title() const { return title_; }

  std::optional<ChannelError> onListen(const QVariant& arguments, EventSink sink) override;
  std::optional<ChannelError> onCancel(const QVariant& arguments) override;

 private:
  QSystemTrayIcon& ensureIcon();
  void fill(QMenu& menu, const std::vector<shell::TrayMenuItem>& items);
  void sendEvent(const QString& name, std::optional<int> id = std::nullopt);

  std::function<bool()> available_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  QString title_;
  std::optional<EventSink> sink_;
};

}  // namespace qirvo::host
