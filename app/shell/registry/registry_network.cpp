/*
 * Builds the macOS DNS manager and takes it down without cutting off its queued work. The manager
 * reaches the core controller through a lookup at each use, runs its probe on the shared command
 * runner, and follows network events if the container has a host messenger. On disposal it is told
 * to stop first, and a guarded coroutine then holds it until its queue is done.
 */
#include "app/shell/registry/registry_network.h"

#include "app/network/dns/macos_dns_manager.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/startup/app_path.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/persist/persist_providers.h"

namespace qirvo::network {

using state::Lifetime;
using state::Ref;

namespace {

// The pointer is taken by value so that it lives in the coroutine frame. It keeps the manager
// alive across the wait, after the dispose callback and its own copy are gone.
QCoro::Task<> releaseWhenDrained(std::shared_ptr<MacosDnsManager> manager) {
  const async::Future<void> tail = manager->queueTail();
  co_await tail;
}

}  // namespace

const state::Provider<std::shared_ptr<MacosDnsManager>> macosDnsManagerProvider{
    "macosDnsManagerProvider",
    [](Ref& ref) {
      ref.read(shell::systemProvider);
      auto paths = ref.read(shell::appPathProvider);
      MacosDnsManager::Dependencies deps;
      deps.homeDir = [paths]() -> QCoro::Task<QString> { co_return paths->homeDir(); };
      // Looked up at each use: the controller is built after the manager may be.
      deps.core = MacDnsCoreActions::of([ref]() -> core::CoreController* {
        return ref.mounted() ? ref.read(core::coreControllerProvider).get() : nullptr;
      });
      deps.probe = std::make_shared<const MacNetworkProbe>(ref.read(core::commandRunnerProvider));
      platform::Messenger* messenger = nullptr;
      try {
        messenger = ref.read(state::hostMessengerProvider);
      } catch (const state::StateError&) {
        // No host channel in this container: no network events to follow.
      }
      if (messenger) deps.listenNetwork = hostNetworkEvents(*messenger);
      else
        deps.listenNetwork = [](std::function<void()>, std::function<void(QString)>) {
          // Ignores both callbacks and returns an empty subscription, so the manager subscribes
          // the same way with or without a host channel.
          return platform::EventSubscription();
        };
      auto manager = std::make_shared<MacosDnsManager>(std::move(deps));
      ref.onDispose([manager] {
        manager->dispose();
        // Tested after dispose(), so the tail is the one left by the shutdown. If it is ready,
        // nothing is spawned.
        if (!manager->queueTail().isReady()) async::spawnGuarded(releaseWhenDrained(manager), "MacosDnsManager.drain");
      });
      return manager;
    },
    Lifetime::keepAlive};

}  // namespace qirvo::network
