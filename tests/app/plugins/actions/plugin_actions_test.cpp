#include <gtest/gtest.h>

#include "tests/app/plugins/support/plugin_container_rig.h"
#include "tests/support/async_probe.h"

namespace qirvo::plugins {
namespace {

using records::Json;

using qirvo::test::logged;
using test::manifest;
using test::PluginContainerRig;
using test::PluginRig;

Json with(Json m, const std::string& key, Json value) {
  m[key] = std::move(value);
  return m;
}

// Counts the reloads that invalidation starts, and keeps the lists watched.
struct Reloads {
  explicit Reloads(state::ProviderContainer& c)
      : installed(c.listen(installedPluginsProvider,
                           [this](const auto*, const auto& next) { this->installedCount += next.isRefreshing(); })),
        marketplace(c.listen(marketplaceItemsProvider,
                             [this](const auto*, const auto& next) { this->marketplaceCount += next.isRefreshing(); })) {}
  int installedCount = 0;
  int marketplaceCount = 0;
  state::ProviderSubscription installed;
  state::ProviderSubscription marketplace;
};

class PluginActionsTest : public ::testing::Test {
 protected:
  static void addCatalogue(PluginRig& rig) {
    rig.addPlugin(with(manifest("req", 0, "first"), "isRequired", true));
    rig.addPlugin(with(manifest("new", 10), "minAppVersion", "9.0"));
    rig.addPlugin(with(manifest("old", 90), "isPreinstalled", true));
    rig.addPlugin(manifest("n10", 10));
    rig.addPlugin(manifest("n50", 50));
    rig.addPlugin(manifest("n50b", 50));
  }
};

TEST_F(PluginActionsTest, OutcomesOfEachOperation) {
  struct Row {
    const char* what;
    std::function<QCoro::Task<bool>(PluginActions&, PluginFollowUp)> action;
    bool result;
    const char* error;    // the failed state's message; none: done
    const char* logLine;  // none: not looked for
    std::vector<std::string> rows;  // the store afterwards
    int marketplaceReloads;
    int installedReloads;
    int followUps;
  };
  const std::vector<std::string> start = {"req:0", "old:1"};
  const std::vector<Row> rows = {
      {"install for a newer app", [](PluginActions& a, PluginFollowUp f) { return a.install("new", f); }, false,
       "Plugin \"new\" requires app version 9.0 or later", nullptr, start, 0, 0, 0},
      {"install without a manifest", [](PluginActions& a, PluginFollowUp f) { return a.install("nowhere", f); }, false,
       "Plugin not found: nowhere", nullptr, start, 0, 0, 0},
      {"settings of a plugin for a newer app",
       [](PluginActions& a, PluginFollowUp f) { return a.updateConfig("new", {}, f); }, false,
       "Plugin \"new\" requires app version 9.0 or later", nullptr, start, 0, 0, 0},
      {"switching a plugin for a newer app", [](PluginActions& a, PluginFollowUp f) { return a.setEnabled("new", true, f); },
       true, nullptr, "[WARNING] [PLUGIN] Plugin \"new\" requires app version 9.0 or later", start, 0, 1, 1},
      {"switching off a required plugin", [](PluginActions& a, PluginFollowUp f) { return a.setEnabled("req", false, f); },
       true, nullptr, "[WARNING] [PLUGIN] Plugin \"req\" is required and cannot be disabled", start, 0, 1, 1},
      {"uninstalling a required plugin", [](PluginActions& a, PluginFollowUp f) { return a.uninstall("req", f); }, true,
       nullptr, "[WARNING] [PLUGIN] Plugin \"req\" is required and cannot be uninstalled", start, 1, 1, 1},
      {"install", [](PluginActions& a, PluginFollowUp f) { return a.install("n10", f); }, true, nullptr,
       "[INFO] [PLUGIN] Installed plugin n10", {"req:0", "n10:1", "old:2"}, 1, 1, 1},
      {"uninstall from the detail sheet", [](PluginActions& a, PluginFollowUp) { return a.uninstall("old", nullptr); },
       true, nullptr, "[INFO] [PLUGIN] Uninstalled plugin old", {"req:0"}, 1, 1, 0},
      {"switching off", [](PluginActions& a, PluginFollowUp f) { return a.setEnabled("old", false, f); }, true, nullptr,
       "[INFO] [PLUGIN] Disabled plugin old", {"req:0", "old:1-"}, 0, 1, 1},
      {"settings", [](PluginActions& a, PluginFollowUp f) {
         return a.updateConfig("old", Map<std::string, OpenJson>{{"k", OpenJson(true)}}, f);
       },
       true, nullptr, "[INFO] [PLUGIN] Updated config for plugin old", start, 0, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PluginContainerRig rig;
    addCatalogue(rig);
    Reloads reloads(*rig.container);
    ASSERT_EQ(rig.future(installedPluginsProvider).size(), 2u);
    rig.future(marketplaceItemsProvider);
    ASSERT_EQ(rig.installedRows(), start);
    auto keep = rig.container->listen(pluginActionsProvider, [](const auto*, const auto&) {});
    auto actions = rig.container->readNotifier(pluginActionsProvider);
    const bool result = PluginRig::wait(row.action(*actions, silentApplyFollowUp(*rig.container)));
    EXPECT_EQ(result, row.result);
    const auto& state = rig.container->read(pluginActionsProvider);
    EXPECT_FALSE(state.isLoading());
    if (row.error) {
      ASSERT_TRUE(state.hasError());
      try {
        std::rethrow_exception(state.error());
      } catch (const state::StateError& e) {
        EXPECT_STREQ(e.what(), row.error);
      }
    } else {
      EXPECT_FALSE(state.hasError());
    }
    if (row.logLine) {
      EXPECT_TRUE(logged(row.logLine));
    }
    EXPECT_EQ(rig.installedRows(), row.rows);
    EXPECT_EQ(reloads.marketplaceCount, row.marketplaceReloads);
    EXPECT_EQ(reloads.installedCount, row.installedReloads);
    ASSERT_EQ(rig.apply->applyCalls.size(), static_cast<size_t>(row.followUps));
    for (const auto& flags : rig.apply->applyCalls) {
      EXPECT_TRUE(flags.silence);
      EXPECT_FALSE(flags.forceUpdate || flags.keepPorts || flags.skipIfConfigUnchanged);
    }
  }
}

TEST_F(PluginActionsTest, AFailingFollowUpKeepsTheStoreChange) {
  PluginContainerRig rig;
  addCatalogue(rig);
  Reloads reloads(*rig.container);
  rig.future(installedPluginsProvider);
  rig.apply->failure = std::make_exception_ptr(std::runtime_error("core gone"));
  auto keep = rig.container->listen(pluginActionsProvider, [](const auto*, const auto&) {});
  auto actions = rig.container->readNotifier(pluginActionsProvider);
  EXPECT_FALSE(PluginRig::wait(actions->install("n10", silentApplyFollowUp(*rig.container))));
  EXPECT_TRUE(rig.container->read(pluginActionsProvider).hasError());
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"req:0", "n10:1", "old:2"}));

  rig.apply->failure = nullptr;
  EXPECT_TRUE(PluginRig::wait(actions->uninstall("n10", nullptr)));
  EXPECT_FALSE(rig.container->read(pluginActionsProvider).hasError()) << "the next action's state replaces it";
}

TEST_F(PluginActionsTest, ReorderKeepsTheInstalledOrderWhereItDisagrees) {
  PluginContainerRig rig;
  addCatalogue(rig);
  Reloads reloads(*rig.container);
  rig.future(installedPluginsProvider);
  auto actions = rig.container->readNotifier(pluginActionsProvider);
  auto keep = rig.container->listen(pluginActionsProvider, [](const auto*, const auto&) {});
  for (const char* id : {"n10", "n50", "n50b"}) ASSERT_TRUE(PluginRig::wait(actions->install(id, nullptr)));
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"req:0", "n10:1", "n50:2", "n50b:3", "old:4"}));
  ASSERT_TRUE(PluginRig::wait(actions->reorder({"req", "n50b", "n50", "n10", "old"}, nullptr)));
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"req:0", "n10:1", "n50b:2", "n50:3", "old:4"}))
      << "priority 10 stays first; the two of priority 50 take the new order";
  EXPECT_TRUE(logged("[INFO] [PLUGIN] Updated plugin order"));
}

TEST_F(PluginActionsTest, AClosedScreenStillChangesTheStoreButReloadsNothing) {
  PluginContainerRig rig;
  addCatalogue(rig);
  Reloads reloads(*rig.container);
  ASSERT_EQ(rig.future(installedPluginsProvider).size(), 2u);
  auto keep = rig.container->listen(pluginActionsProvider, [](const auto*, const auto&) {});
  auto actions = rig.container->readNotifier(pluginActionsProvider);
  bool followed = false;
  PluginFollowUp followUp = [&followed]() -> QCoro::Task<void> {
    followed = true;
    co_return;
  };
  rig.host.holdNext = 1;  // the store's read waits
  auto probe = qirvo::test::startProbe(actions->setEnabled("old", false, followUp));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return rig.host.heldCount() == 1; }));
  EXPECT_TRUE(rig.container->read(pluginActionsProvider).isLoading());
  keep.close();
  actions.reset();
  rig.container->flushPendingDisposals();
  EXPECT_FALSE(rig.container->exists(pluginActionsProvider));
  rig.host.releaseHeld();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return probe.done(); }));
  EXPECT_TRUE(probe.value());
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"req:0", "old:1-"}));
  EXPECT_EQ(reloads.installedCount, 0);
  EXPECT_FALSE(followed);
}

}  // namespace
}  // namespace qirvo::plugins
