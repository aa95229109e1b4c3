#pragma once
// The host's extra-window plugin: its termination handler switch and the
// termination requests it passes on ("onTerminate" on the events channel).
#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/platform/messenger.h"
#include "app/platform/messenger_channels.h"

namespace qirvo::platform {

inline constexpr const char* kWindowExtChannel = "plugins.qirvo.org/window_ext";
inline constexpr const char* kWindowExtEventsChannel = "plugins.qirvo.org/window_ext/events";

class WindowExtClient {
 public:
  explicit WindowExtClient(Messenger& messenger)
      : channel_(messenger, MessengerSide::App, QString::fromLatin1(kWindowExtChannel)),
        events_(messenger, QString::fromLatin1(kWindowExtEventsChannel)) {}
  static std::shared_ptr<WindowExtClient> of(Messenger& messenger) { return messenger.attachment<WindowExtClient>(); }

  // "syncTerminateHandler" with {"enabled": enabled}.
  QCoro::Task<void> syncTerminateHandler(bool enabled) const;
  // Each event's name ("onTerminate"); listening lasts as long as the subscription.
  EventSubscription listen(std::function<void(const QString& event)> onEvent) const;

 private:
  MethodChannel channel_;
  EventChannel events_;
};

}  // namespace qirvo::platform
