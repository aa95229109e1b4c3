#pragma once
// Hands the host's termination requests (the user quitting from the Dock or the
// session ending) to the application's exit while it listens; the host asks the
// application only while the route is started.
#include <QCoroTask>

#include <functional>
#include <memory>

#include "app/platform/messenger.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::shell {

struct System;

class TerminationRoute {
 public:
  using Exit = std::function<QCoro::Task<void>()>;

  TerminationRoute(platform::Messenger& messenger, Exit exit);
  // The System's quit as the exit.
  TerminationRoute(platform::Messenger& messenger, const System& system);
  // The application's exit sequence: AppController.exit of the container's
  // appControllerProvider, read when a request arrives.
  TerminationRoute(platform::Messenger& messenger, state::ProviderContainer& container);
  ~TerminationRoute();
  TerminationRoute(const TerminationRoute&) = delete;
  TerminationRoute& operator=(const TerminationRoute&) = delete;

  // Listens and switches the host's handler on.
  void start();
  // Stops listening and switches the handler off.
  void stop();
  bool isListening() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A listener's registration for the host's termination requests: each call
// starts a route to the given exit, and the function it returns stops it (the
// host stops asking once no route listens).
using TerminationRequests = std::function<std::function<void()>(TerminationRoute::Exit)>;
// Over the messenger, which outlives every registration.
TerminationRequests terminationRequests(platform::Messenger& messenger);

}  // namespace qirvo::shell
