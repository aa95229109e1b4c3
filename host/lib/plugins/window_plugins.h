#pragma once
// The two window plugins the host itself relies on: the window-management
// plugin's hidden-at-launch hook and the extra-window plugin's termination hook.
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <QWidget>

#include "host/lib/plugins/plugin_registry.h"

namespace qirvo::host {

inline constexpr const char* kWindowManagerChannel = "plugins.qirvo.org/window_manager";
inline constexpr const char* kWindowManagerEventsChannel = "plugins.qirvo.org/window_manager/events";
inline constexpr const char* kWindowExtChannel = "plugins.qirvo.org/window_ext";
inline constexpr const char* kWindowExtEventsChannel = "plugins.qirvo.org/window_ext/events";

// Hides a window on the first ordering request after launch and leaves later ones
// alone, so the window stays hidden until the application shows it.
class HiddenAtLaunchHook {
 public:
  // True when this request is the launch showing and must be swallowed.
  bool consumeLaunchShowing() {
    if (done_) return false;
    done_ = true;
    return true;
  }

 private:
  bool done_ = false;
};

// Window management for the application over the main window: sizes and size
// limits, the title bar, full screen, maximize and minimize, show, hide, focus,
// skip-taskbar, and a prevented close that arrives as a "close" event on the
// events channel ({"eventName": "close"}).
void registerWindowManagerPlugin(PluginRegistrar& registrar);

class WindowManagerPlugin final : public QObject, public StreamHandler {
 public:
  // `window` finds the window each call acts on (the main window by default).
  explicit WindowManagerPlugin(std::function<QWidget*()> window = {});
  ~WindowManagerPlugin() override;
  void registerWith(HostChannels& channels, const std::shared_ptr<WindowManagerPlugin>& self);
  void handle(const MethodCall& call, const MethodReply& reply);

  bool preventClose() const { return preventClose_; }
  bool skipTaskbar() const { return skipTaskbar_; }
  bool titleBarHidden() const { return titleBarHidden_; }

  std::optional<ChannelError> onListen(const QVariant& arguments, EventSink sink) override;
  std::optional<ChannelError> onCancel(const QVariant& arguments) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sendEvent(const QString& name);
  void watch(QWidget* window);

  std::function<QWidget*()> window_;
  QPointer<QWidget> watched_;
  std::optional<EventSink> sink_;
  bool preventClose_ = false;
  bool skipTaskbar_ = false;
  bool titleBarHidden_ = false;
};

// The extra-window plugin. The application enables its termination handler with
// syncTerminateHandler({"enabled": bool}) and receives "onTerminate" events on
// the events channel when the host passes a termination request on.
class WindowExtPlugin final : public StreamHandler {
 public:
  // The instance registered with the engine, if any.
  static WindowExtPlugin* sharedInstance();
  static void registerWith(PluginRegistrar& registrar);
  ~WindowExtPlugin() override;

  bool terminateHandlerEnabled() const { return terminateHandlerEnabled_; }
  void passTerminationRequest();

  std::optional<ChannelError> onListen(const QVariant& arguments, EventSink sink) override;
  std::optional<ChannelError> onCancel(const QVariant& arguments) override;

 private:
  bool terminateHandlerEnabled_ = false;
  std::optional<EventSink> sink_;
};

}  // namespace qirvo::host
