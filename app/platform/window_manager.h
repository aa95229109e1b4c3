#pragma once
// The window-manager plugin as the window controller uses it: one main window,
// its size limits, title bar, visibility and close behaviour. The real form is a
// client of the host's window-manager channel (WindowManagerClient below).
#include <QCoroTask>
#include <QSizeF>

#include <memory>

#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::platform {

struct WindowOptions {
  QSizeF size;
  QSizeF minimumSize;
};

class WindowManager {
 public:
  virtual ~WindowManager() = default;

  virtual QCoro::Task<void> ensureInitialized() = 0;
  // Applies the options and completes once the window can be shown.
  virtual QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) = 0;
  // A hidden title bar with the window buttons kept visible.
  virtual QCoro::Task<void> setTitleBarHidden(bool windowButtonsVisible) = 0;

  virtual QCoro::Task<bool> isFullScreen() = 0;
  virtual QCoro::Task<void> setFullScreen(bool fullScreen) = 0;
  virtual QCoro::Task<bool> isMaximized() = 0;
  virtual QCoro::Task<void> unmaximize() = 0;
  virtual QCoro::Task<bool> isMinimized() = 0;
  virtual QCoro::Task<void> restore() = 0;
  // The size only, without moving the window and without animation.
  virtual QCoro::Task<void> setSize(QSizeF size) = 0;
  virtual QCoro::Task<void> setMinimumSize(QSizeF size) = 0;
  // From now on the close button delivers a close event instead of closing.
  virtual QCoro::Task<void> setPreventClose(bool prevent) = 0;

  // Shows the window activated.
  virtual QCoro::Task<void> show() = 0;
  virtual QCoro::Task<void> hide() = 0;
  virtual QCoro::Task<void> focus() = 0;
  // On: the application leaves the Dock and the app switcher.
  virtual QCoro::Task<void> setSkipTaskbar(bool skip) = 0;
};

inline constexpr const char* kWindowManagerChannel = "plugins.qirvo.org/window_manager";
inline constexpr const char* kWindowManagerEventsChannel = "plugins.qirvo.org/window_manager/events";

// The host's window-manager channel. Sizes travel as {"width", "height"}; the
// events channel sends {"eventName": "close" | "focus" | ...}.
class WindowManagerClient final : public WindowManager {
 public:
  explicit WindowManagerClient(Messenger& messenger)
      : channel_(messenger, MessengerSide::App, QString::fromLatin1(kWindowManagerChannel)),
        events_(messenger, QString::fromLatin1(kWindowManagerEventsChannel)) {}
  static std::shared_ptr<WindowManagerClient> of(Messenger& messenger) {
    return messenger.attachment<WindowManagerClient>();
  }

  QCoro::Task<void> ensureInitialized() override;
  QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override;
  QCoro::Task<void> setTitleBarHidden(bool windowButtonsVisible) override;
  QCoro::Task<bool> isFullScreen() override;
  QCoro::Task<void> setFullScreen(bool fullScreen) override;
  QCoro::Task<bool> isMaximized() override;
  QCoro::Task<void> unmaximize() override;
  QCoro::Task<bool> isMinimized() override;
  QCoro::Task<void> restore() override;
  QCoro::Task<void> setSize(QSizeF size) override;
  QCoro::Task<void> setMinimumSize(QSizeF size) override;
  QCoro::Task<void> setPreventClose(bool prevent) override;
  QCoro::Task<void> show() override;
  QCoro::Task<void> hide() override;
  QCoro::Task<void> focus() override;
  QCoro::Task<void> setSkipTaskbar(bool skip) override;
  QCoro::Task<bool> isVisible();
  QCoro::Task<QSizeF> size();

  // The window's events by name; listening lasts as long as the subscription.
  EventSubscription listen(std::function<void(const QString& eventName)> onEvent) const;

 private:
  QCoro::Task<void> call(QString method, QVariant arguments = {});
  QCoro::Task<bool> ask(QString method);

  MethodChannel channel_;
  EventChannel events_;
};

}  // namespace qirvo::platform
