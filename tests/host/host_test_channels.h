#pragma once
// The application's end of host channels in tests: a call that waits for its
// reply, and a listener that collects events.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVariantList>
#include <optional>

#include "app/platform/messenger.h"

namespace qirvo::host::testing {

inline void pumpEvents(int milliseconds) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (t.elapsed() < milliseconds);
}

// Calls as the application and waits (up to 5 s) for the reply.
inline std::optional<platform::MethodResult> callHost(platform::Messenger& messenger, const QString& channel,
                                                      const QString& method, const QVariant& arguments = {}) {
  std::optional<platform::MethodResult> result;
  messenger.invokeMethod(platform::MessengerSide::App, channel, method, arguments,
                         [&](const platform::MethodResult& r) { result = r; });
  QElapsedTimer t;
  t.start();
  while (!result && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return result;
}

struct EventLog {
  QVariantList events;
  QList<platform::ChannelError> errors;
  platform::EventSubscription subscription;

  void listen(platform::Messenger& messenger, const QString& channel) {
    subscription = messenger.listen(channel, {},
                                    {.onEvent = [this](const QVariant& e) { events << e; },
                                     .onError = [this](const platform::ChannelError& e) { errors << e; },
                                     .onDone = {}});
  }
};

}  // namespace qirvo::host::testing
