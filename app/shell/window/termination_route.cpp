/*
 * Runs an exit action on the host's terminate event and tells the host whether a handler is there.
 * start() and stop() go by the state of the subscription, so repeated calls do nothing, and the
 * destructor stops a route still listening.
 */
#include "app/shell/window/termination_route.h"

#include "app/core/control/app_controller.h"
#include "app/core/control/control_providers.h"
#include "app/platform/window_ext_client.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/window/system.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::shell {

// Shared so that the event callback can hold it weakly and notice when the route is gone.
struct TerminationRoute::State {
  std::shared_ptr<platform::WindowExtClient> client;
  Exit exit;
  platform::EventSubscription subscription;
};

namespace {

// The client is passed by value to stay alive during the call, even past the route. A failure is
// only logged, so the local subscription stays as it is.
QCoro::Task<void> syncHandler(std::shared_ptr<platform::WindowExtClient> client, bool enabled) {
  try {
    co_await client->syncTerminateHandler(enabled);
  } catch (...) {
    appLogger().tagWarn(QStringLiteral("WINDOW"),
                        QStringLiteral("syncTerminateHandler failed: ") + describeErrorForLog(std::current_exception()));
  }
}

}  // namespace

TerminationRoute::TerminationRoute(platform::Messenger& messenger, Exit exit) : state_(std::make_shared<State>()) {
  state_->client = platform::WindowExtClient::of(messenger);
  state_->exit = std::move(exit);
}

TerminationRoute::TerminationRoute(platform::Messenger& messenger, const System& system)
    : TerminationRoute(messenger, [system]() { return system.quit(); }) {}

// The container is captured by reference and has to outlive the route; the controller is read at
// each request.
TerminationRoute::TerminationRoute(platform::Messenger& messenger, state::ProviderContainer& container)
    : TerminationRoute(messenger, [&container]() { return container.read(core::appControllerProvider)->exit(); }) {}

TerminationRoute::~TerminationRoute() { stop(); }

void TerminationRoute::start() {
  if (isListening()) return;
  // The subscription lives in State, so a strong pointer in its callback could keep State alive
  // through itself.
  std::weak_ptr<State> weak = state_;
  state_->subscription = state_->client->listen([weak](const QString& event) {
    auto state = weak.lock();
    if (!state || event != QStringLiteral("onTerminate")) return;
    async::spawnGuarded(state->exit(), "TerminationRoute");
  });
  async::spawnGuarded(syncHandler(state_->client, true), "syncTerminateHandler");
}

void TerminationRoute::stop() {
  if (!isListening()) return;
  state_->subscription.cancel();
  async::spawnGuarded(syncHandler(state_->client, false), "syncTerminateHandler");
}

bool TerminationRoute::isListening() const { return state_->subscription.isActive(); }

TerminationRequests terminationRequests(platform::Messenger& messenger) {
  platform::Messenger* channel = &messenger;
  return [channel](TerminationRoute::Exit exit) {
    auto route = std::make_shared<TerminationRoute>(*channel, std::move(exit));
    route->start();
    // This function owns the route: once its last copy is dropped, the destructor stops listening,
    // so the caller has to keep it.
    return std::function<void()>([route] { route->stop(); });
  };
}

}  // namespace qirvo::shell
