/*
 * Derived fakes throw on demand from the subscription and selection steps, and the rig wires them,
 * with a stop action that counts its runs, into a LogoutUseCase over the login rig's container and
 * auth service. Construction signs in and fills the stores first, so an empty store after
 * execute() is the work of the logout. Tests set the fail flags between construction and
 * execute(), then read the outcome from the same shared fakes.
 */
#pragma once
// A signed-in user with a stored profile, proxy choices and groups shown, and
// the full logout over them; each clearing step can be made to fail.
#include <stdexcept>

#include "app/account/logout_use_case.h"
#include "tests/app/account/login/login_rig.h"

namespace qirvo::account::test {

class FailingSubscriptionService : public qirvo::test::FakeSubscriptionService {
 public:
  bool fail = false;
  QCoro::Task<void> deleteSubscription() override {
    calls.push_back("deleteSubscription");
    // The throw comes before the reset, so a failed deletion leaves the stored content in place.
    if (fail) throw std::runtime_error("store locked");
    stored.reset();
    co_return;
  }
};

class FailingSelectionService : public qirvo::test::RecordingProxySelectionService {
 public:
  bool fail = false;
  QCoro::Task<void> clearAll() override {
    if (fail) throw std::runtime_error("selection store locked");
    auto clear = RecordingProxySelectionService::clearAll();
    co_await std::move(clear);
  }
};

class LogoutRig : public LoginRig {
 public:
  explicit LogoutRig(std::vector<state::Override> extra = {}) : LoginRig(std::move(extra)) {
    signIn();
    subscriptions->stored = qirvo::test::FakeSubscriptionService::withContent("proxies: []");
    selection->selected = selection->selected.with("Proxy", "Loopback A");
    proxies::Group group;
    group.name = "Proxy";
    container->readNotifier(state::runtimeAppStateProvider)->setGroups(records::List<proxies::Group>{group});
    // The use case gets a raw container pointer and a lambda over this, so it must not be run
    // after the rig is gone.
    logout = std::make_shared<LogoutUseCase>(LogoutUseCase::Dependencies{
        .container = container.get(),
        .authService = auth,
        .subscriptionService = subscriptions,
        .proxySelectionService = selection,
        .stopVpn = [this]() -> QCoro::Task<void> {
          // Counted before the throw, so a stop that fails still shows as one attempt.
          ++stops;
          if (stopFails) throw std::runtime_error("core not answering");
          co_return;
        }});
  }

  bool everythingCleared() {
    return !subscriptions->stored && selection->selected.empty() && appState().groups.empty() && !auth->isLoggedIn();
  }

  std::shared_ptr<FailingSubscriptionService> subscriptions = std::make_shared<FailingSubscriptionService>();
  std::shared_ptr<FailingSelectionService> selection = std::make_shared<FailingSelectionService>();
  std::shared_ptr<LogoutUseCase> logout;
  int stops = 0;
  bool stopFails = false;
};

}  // namespace qirvo::account::test
