#pragma once
// A SystemProxySync over an in-memory settings container, a proxy-mode
// notifier whose ownership check a test can hold, a recording platform and a
// view context with a message overlay.
#include <QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "app/core/control/system_proxy_platform.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/network/system_proxy/system_proxy_sync.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"
#include "tests/support/scripted_vpn_core.h"

namespace qirvo::network::test {

class RecordingProxyPlatform : public SystemProxyPlatform {
 public:
  std::vector<std::string> calls;
  bool answer = true;
  bool throws = false;
  qirvo::test::StepGate gate;

  QCoro::Task<bool> setAll(int port, std::vector<std::string> bypass) override {
    std::string joined;
    for (const auto& d : bypass) joined += (joined.empty() ? "" : ",") + d;
    calls.push_back("setAll " + std::to_string(port) + " " + joined);
    co_return co_await finish();
  }
  QCoro::Task<bool> clearAll() override {
    calls.push_back("clearAll");
    co_return co_await finish();
  }
  QCoro::Task<QString> lastWriteDiagnostics() override { co_return QStringLiteral("unavailable"); }
  QCoro::Task<QString> collectDiagnostics() override { co_return QStringLiteral("unavailable"); }

 private:
  QCoro::Task<bool> finish() {
    co_await gate.pass();
    if (throws) throw std::runtime_error("networksetup vanished");
    co_return answer;
  }
};

class SyncFixture {
 public:
  SyncFixture() {
    shell::viewerLogBuffer().clear();
    context->overlay = &overlay;
    settings.editNetwork([](state::NetworkProps& n) {
      n.systemProxy = true;
      n.bypassDomain = {"localhost", "*.lan"};
    });
    settings.editPatch([](config::ClashConfig& c) { c.mixedPort = 7890; });
  }

  void make() {
    mode = std::make_unique<core::ProxyModeNotifier>(sources());
    // Start-up has computed the effective mode before the window's layout mounts.
    settings.container.readNotifier(core::proxyModeProvider)->publish(mode->state());
    settle();
    sync = std::make_unique<SystemProxySync>(
        settings.container,
        SystemProxySync::Dependencies{.proxyMode = mode.get(), .platform = [this] { return platform; }, .context = context});
    sync->initState();
    settle();
  }
  core::ProxyModeNotifier::Sources sources() {
    core::ProxyModeNotifier::Sources s;
    auto& c = settings.container;
    s.tunWanted = [&c] { return c.read(state::clashConfigPatchProvider).tun.enable; };
    s.systemProxy = [&c] { return c.read(state::networkSettingProvider).systemProxy; };
    s.hasAdminOwnership = [this]() -> QCoro::Task<bool> {
      co_await ownershipGate.pass();
      co_return owned;
    };
    s.publish = [&c](const core::ProxyModeState& m) { c.readNotifier(core::proxyModeProvider)->publish(m); };
    return s;
  }
  void settle() { qirvo::test::spinUntil([] { return false; }, std::chrono::milliseconds(30)); }
  void setPhase(state::VpnPhase phase) {
    settings.runtime()->setVpnPhase(phase);
    settle();
  }
  static bool logged(const QString& part) {
    for (const QString& l : shell::viewerLogBuffer().lines())
      if (l.contains(part)) return true;
    return false;
  }

  qirvo::test::SettingsContainer settings;
  std::shared_ptr<RecordingProxyPlatform> recording = std::make_shared<RecordingProxyPlatform>();
  std::shared_ptr<SystemProxyPlatform> platform = recording;
  qirvo::test::RecordingMessageOverlay overlay;
  std::shared_ptr<qirvo::test::FakeViewContext> context = std::make_shared<qirvo::test::FakeViewContext>();
  qirvo::test::StepGate ownershipGate;
  bool owned = true;
  std::unique_ptr<core::ProxyModeNotifier> mode;
  std::unique_ptr<SystemProxySync> sync;
};

}  // namespace qirvo::network::test
