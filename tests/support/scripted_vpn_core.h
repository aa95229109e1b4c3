#pragma once
// The core as the VPN controls see it, for their tests: the lifecycle
// service's steps answer what the test scripts (each may be held at a gate),
// and the listener, traffic and proxy actions go to a real core client (the
// stand-in) when one is given, else answer the scripted values. Every call is
// recorded by name, in order.
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/protocol/core_client.h"
#include "app/core/vpn/vpn_core.h"
#include "app/state/async/completer.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::test {

// A step that waits while the gate is closed.
class StepGate {
 public:
  void close() { gate_.emplace(); }
  void open() {
    if (gate_) gate_->complete();
    gate_.reset();
  }
  bool closed() const { return gate_.has_value(); }
  // How many calls have reached the gate so far.
  int arrivals() const { return arrivals_; }
  QCoro::Task<> pass() {
    ++arrivals_;
    if (!gate_) co_return;
    auto f = gate_->future();
    co_await f;
  }

 private:
  std::optional<async::Completer<void>> gate_;
  int arrivals_ = 0;
};

class ScriptedVpnCore : public core::VpnCore {
 public:
  core::CoreClient* client = nullptr;  // listener, traffic and proxy actions go here when set
  std::vector<std::string> calls;

  bool ready = true;
  bool prepareAnswer = true;
  bool setupAnswer = true;
  bool tunGranted = true;
  bool listenerAnswer = true;  // without a client
  state::SilentReconnectOutcome reconnectOutcome = state::SilentReconnectOutcome::recovered;
  std::function<void()> onReconnected;  // runs before a recovered reconnect answers
  std::function<void()> onShutdown;
  std::function<QCoro::Task<>()> poll;  // pollTraffic; nothing when empty
  StepGate prepareGate, reconnectGate, shutdownGate, startListenerGate, tunPermissionGate;

  QCoro::Task<bool> prepareCore(ui::ViewContextPtr) override {
    calls.push_back("prepareCore");
    co_await prepareGate.pass();
    co_return prepareAnswer;
  }
  QCoro::Task<bool> setupCoreOk(ui::ViewContextPtr) override {
    calls.push_back("setupCoreOk");
    co_await prepareGate.pass();
    co_return setupAnswer;
  }
  QCoro::Task<state::SilentReconnectOutcome> silentReconnect() override {
    calls.push_back("silentReconnect");
    co_return co_await reconnect();
  }
  QCoro::Task<state::SilentReconnectOutcome> reconnectIfDisconnected() override {
    calls.push_back("reconnectIfDisconnected");
    co_return co_await reconnect();
  }
  QCoro::Task<bool> ensureTunPermission() override {
    calls.push_back("ensureTunPermission");
    co_await tunPermissionGate.pass();
    co_return tunGranted;
  }
  QCoro::Task<> pollTraffic() override {
    calls.push_back("pollTraffic");
    if (poll) co_await poll();
  }
  bool isCoreReady() const override { return ready; }
  QCoro::Task<bool> startListener() override {
    calls.push_back("startListener");
    co_await startListenerGate.pass();
    if (!client) co_return listenerAnswer;
    co_return co_await client->startListener();
  }
  QCoro::Task<bool> stopListener() override {
    calls.push_back("stopListener");
    if (!client) co_return true;
    co_return co_await client->stopListener();
  }
  QCoro::Task<> resetTraffic() override {
    calls.push_back("resetTraffic");
    if (client) co_await client->resetTraffic();
  }
  QCoro::Task<> shutdown() override {
    calls.push_back("shutdown");
    co_await shutdownGate.pass();
    if (onShutdown) onShutdown();
  }
  QCoro::Task<QString> changeProxy(core::ChangeProxyParams params) override {
    calls.push_back("changeProxy");
    if (!client) co_return QString();
    co_return co_await client->changeProxy(params);
  }
  void closeConnections() override {
    calls.push_back("closeConnections");
    if (client) async::spawnGuarded(client->closeConnections(), "closeConnections");
  }

  int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

 private:
  QCoro::Task<state::SilentReconnectOutcome> reconnect() {
    co_await reconnectGate.pass();
    if (reconnectOutcome == state::SilentReconnectOutcome::recovered && onReconnected) onReconnected();
    co_return reconnectOutcome;
  }
};

}  // namespace qirvo::test
