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

}  // namespace qirvo::shell
