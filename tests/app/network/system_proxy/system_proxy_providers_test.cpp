// The system proxy's providers: ProxyState's three inputs, the DNS capture
// pair, the effective mode's loading state and the slot the macOS
// implementation fills.
#include <gtest/gtest.h>

#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/network/system_proxy/system_proxy_providers.h"
#include "app/state/stores/settings_providers.h"
#include "tests/app/state/derived/settings_fixture.h"
#include "tests/support/async_probe.h"

namespace qirvo::network {
namespace {

using state::VpnPhase;

TEST(SystemProxyProviders, ProxyStateFollowsItsThreeInputsOnly) {
  qirvo::test::SettingsContainer s;
  auto count = qirvo::test::countNotifications(s.container, state::proxyStateProvider);
  s.editAppSetting([](state::AppSettingProps& a) { a.testUrl = "http://127.0.0.1:1/x"; });
  s.editNetwork([](state::NetworkProps& n) { n.autoSetSystemDns = !n.autoSetSystemDns; });
  s.editPatch([](config::ClashConfig& c) { c.socksPort = 7999; });
  s.runtime()->setVpnPhase(VpnPhase::starting);
  s.runtime()->setVpnPhase(VpnPhase::running);  // still started
  s.container.flushPendingDisposals();
  EXPECT_EQ(count->count, 1);  // stopped -> starting only

  s.editNetwork([](state::NetworkProps& n) { n.systemProxy = !n.systemProxy; });
  EXPECT_EQ(count->count, 2);
  s.editNetwork([](state::NetworkProps& n) { n.bypassDomain = {"a.example"}; });
  EXPECT_EQ(count->count, 3);
  s.editPatch([](config::ClashConfig& c) { c.mixedPort = 17890; });
  EXPECT_EQ(count->count, 4);
  const ProxyState v = s.container.read(state::proxyStateProvider);
  EXPECT_TRUE(v.isStart);
  EXPECT_EQ(v.port, 17890);
  EXPECT_EQ(std::vector<std::string>(v.bypassDomain.begin(), v.bypassDomain.end()), std::vector<std::string>{"a.example"});
}

TEST(SystemProxyProviders, TheDnsCapturePairNeedsAStartedVpnWithTunInForce) {
  qirvo::test::SettingsContainer s;
  auto value = [&] { return s.container.read(autoSetSystemDnsStateProvider); };
  auto mode = [&] { return s.container.readNotifier(core::proxyModeProvider); };
  // A published state reaches the provider on the next turn of the event loop.
  auto settle = [] { qirvo::test::spinUntil([] { return false; }, std::chrono::milliseconds(20)); };
  s.editNetwork([](state::NetworkProps& n) { n.autoSetSystemDns = true; });

  EXPECT_TRUE(s.container.read(core::proxyModeProvider).isLoading());
  s.runtime()->setVpnPhase(VpnPhase::running);
  EXPECT_EQ(value(), std::make_pair(false, true));  // the mode is still loading

  mode()->publish({.tunEnabled = true, .systemProxy = false, .showTunPermissionBanner = false});
  settle();
  EXPECT_EQ(value(), std::make_pair(true, true));

  // TUN wanted without permission: the system proxy stands in.
  mode()->publish({.tunEnabled = false, .systemProxy = true, .showTunPermissionBanner = true});
  settle();
  EXPECT_EQ(value(), std::make_pair(false, true));

  mode()->publish({.tunEnabled = true, .systemProxy = false, .showTunPermissionBanner = false});
  settle();
  s.runtime()->setVpnPhase(VpnPhase::stopped);
  EXPECT_EQ(value(), std::make_pair(false, true));
  s.runtime()->setVpnPhase(VpnPhase::stopping);
  EXPECT_EQ(value(), std::make_pair(true, true));

  s.editNetwork([](state::NetworkProps& n) { n.autoSetSystemDns = false; });
  EXPECT_EQ(value(), std::make_pair(true, false));

  mode()->fail(std::make_exception_ptr(std::runtime_error("ownership check failed")));
  settle();
  EXPECT_EQ(value(), std::make_pair(false, false));
}

TEST(SystemProxyProviders, TheMacosImplementationFillsTheSlotWhileItsContainerLives) {
  systemProxyPlatformSlot().reset();
  {
    state::ProviderContainer container;
    std::shared_ptr<MacosSystemProxy> proxy = container.read(macosSystemProxyProvider);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(systemProxyPlatformSlot(), proxy);
  }
  EXPECT_FALSE(systemProxyPlatformSlot());
}

}  // namespace
}  // namespace qirvo::network
