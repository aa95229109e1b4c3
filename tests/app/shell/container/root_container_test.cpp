#include <gtest/gtest.h>

#include <functional>

#include "app/core/controller/core_controller.h"
#include "app/core/events/core_event_dispatcher.h"
#include "app/core/process/stdio_process_core_base.h"
#include "app/core/vpn/platform_vpn_service.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/preference_store.h"
#include "tests/app/shell/container/container_fixture.h"

namespace qirvo::shell {
namespace {

using state::ProviderContainer;
using state::StateError;

std::string failureOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const StateError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(RootContainerTest, TheFlagAndTheInitialState) {
  for (bool isService : {false, true}) {
    SCOPED_TRACE(isService);
    test::ContainerFixture f;
    f.context.vuvaDarService = std::make_shared<services::VuvaDarService>([](auto, auto&, auto&) {});
    RootContainerOptions options;
    options.isService = isService;
    auto c = initializeRootContainer(f.crash, f.context, std::move(options));
    const state::AppState app = c->read(state::runtimeAppStateProvider);
    state::AppState expected = state::initialAppState(isService, 14);
    expected.traffics = app.traffics;  // compared by identity: a fresh ring is never equal
    EXPECT_EQ(app, expected);
    EXPECT_EQ(app.traffics->capacity(), state::kTrafficSampleCapacity);
    EXPECT_EQ(c->read(platformInfoProvider), PlatformInfo{f.context.packageInfo});
    EXPECT_EQ(c->read(crashManagerProvider), f.crash);
    EXPECT_EQ(c->read(systemProvider), f.context.system);
    EXPECT_EQ(c->read(appPathProvider), f.context.appPath);
    EXPECT_EQ(c->read(reservedServiceAProvider), nullptr);
    EXPECT_EQ(c->read(reservedServiceBProvider), nullptr);
    EXPECT_EQ(c->read(services::startupVuvaDarServiceProvider), f.context.vuvaDarService);
  }
}

TEST(RootContainerTest, EachMissingOverrideFailsEveryReadWithItsText) {
  struct Row {
    const char* name;
    std::function<void(ProviderContainer&)> read;
    std::string text;
  };
  const std::vector<Row> rows{
      {"runtime state", [](ProviderContainer& c) { c.read(state::runtimeAppStateProvider); }, kRuntimeAppStateMissing},
      {"platform info", [](ProviderContainer& c) { c.read(platformInfoProvider); }, kPlatformInfoMissing},
      {"system", [](ProviderContainer& c) { c.read(systemProvider); }, kSystemMissing},
      {"app path", [](ProviderContainer& c) { c.read(appPathProvider); }, kAppPathMissing},
      {"library", [](ProviderContainer& c) { c.read(services::startupVuvaDarServiceProvider); },
       services::kStartupVuvaDarServiceMissing},
      // Without System the window and render rows fail with the System text.
      {"window", [](ProviderContainer& c) { c.read(windowControllerProvider); }, kSystemMissing},
      {"render", [](ProviderContainer& c) { c.read(renderControllerProvider); }, kSystemMissing},
      {"reserved", [](ProviderContainer& c) { c.read(reservedServiceAProvider); }, kSystemMissing},
  };
  ProviderContainer bare;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failureOf([&] { row.read(bare); }), row.text);
    EXPECT_EQ(failureOf([&] { row.read(bare); }), row.text);
  }

  ProviderContainer withSystem({systemProvider.overrideWithValue(std::make_shared<System>())});
  EXPECT_EQ(failureOf([&] { withSystem.read(windowControllerProvider); }), kWindowMissing);
  EXPECT_EQ(failureOf([&] { withSystem.read(renderControllerProvider); }), kRenderMissing);
  EXPECT_EQ(withSystem.read(reservedServiceBProvider), nullptr);
  ProviderContainer withPackage({platformInfoProvider.overrideWithValue(PlatformInfo{})});
  EXPECT_EQ(failureOf([&] { withPackage.read(services::apiClientProvider); }), services::kStartupVuvaDarServiceMissing);
  EXPECT_EQ(withSystem.read(core::platformVpnServiceProvider), nullptr);
  EXPECT_EQ(withSystem.read(core::platformPermissionServiceProvider), nullptr);
}

TEST(RootContainerTest, WithoutOverridesTheCrashManagerAndPreferenceStoreAreFresh) {
  ProviderContainer a;
  ProviderContainer b;
  auto crash = a.read(crashManagerProvider);
  ASSERT_NE(crash, nullptr);
  EXPECT_NE(crash, b.read(crashManagerProvider));
  EXPECT_EQ(a.read(crashManagerProvider), crash);
  auto store = a.read(preferenceStoreProvider);
  ASSERT_NE(store, nullptr);
  EXPECT_NE(store, b.read(preferenceStoreProvider));
}

TEST(RootContainerTest, NoCoreObjectComesIntoBeingWithoutSystem) {
  ProviderContainer bare;
  EXPECT_EQ(failureOf([&] { bare.read(core::coreControllerProvider); }), kSystemMissing);
  EXPECT_FALSE(bare.exists(core::coreProcessProvider));
  EXPECT_FALSE(bare.exists(core::coreEventDispatcherProvider));
  EXPECT_EQ(failureOf([&] { bare.read(core::coreControllerProvider); }), kSystemMissing);
}

}  // namespace
}  // namespace qirvo::shell
