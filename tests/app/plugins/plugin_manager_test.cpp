/*
 * Runs the plugin manager against a fake catalogue and a recorded host store. Asking for the
 * installed plugins first makes a pass that installs required plugins, seeds preinstalled ones
 * once and switches required ones back on, then returns the list. The tests therefore look at
 * three things together: the returned rows, what is stored, and which reads and writes reached the
 * host. Dropping the manager between steps makes the next call start over with a changed
 * catalogue.
 */
#include <gtest/gtest.h>

#include "app/plugins/plugin_manager.h"
#include "tests/app/plugins/support/plugin_rig.h"

namespace qirvo::plugins {
namespace {

using records::Json;

using qirvo::test::logged;
using qirvo::test::loggedCount;
using test::manifest;
using test::PluginRig;

// Takes the manifest by value and returns the changed copy, so calls can be nested to set several
// keys.
Json with(Json m, const std::string& key, Json value) {
  m[key] = std::move(value);
  return m;
}

class PluginManagerTest : public ::testing::Test {
 protected:
  // The pass installs three of the four: R by placement first, then Q (10) before P (20), giving
  // orders 0, 1 and 2. S is neither required nor preinstalled and appears only in the marketplace.
  void SetUp() override {
    rig.addPlugin(with(manifest("P", 20), "isPreinstalled", true));
    rig.addPlugin(with(manifest("Q", 10), "isPreinstalled", true));
    rig.addPlugin(with(manifest("R", 0, "first"), "isRequired", true));
    rig.addPlugin(manifest("S", 30));
  }
  PluginManager& service() {
    // Built on first use, so a test can alter the rig beforehand or call manager.reset() to get a
    // new manager over the same store.
    if (!manager) manager = std::make_unique<PluginManager>(rig.repository(), "0.17.5");
    return *manager;
  }
  // One text per plugin, "id:order" with a trailing "-" when it is off, as in "Q:1-". Calling this
  // is not a plain read: it runs the manager's pass, which may write.
  std::vector<std::string> installed() {
    std::vector<std::string> out;
    for (const PluginDetail& d : PluginRig::wait(service().getInstalledPlugins()))
      out.push_back(d.plugin.id + ":" + std::to_string(d.installed->order) + (d.installed->enabled ? "" : "-"));
    return out;
  }
  template <class T>
  T wait(QCoro::Task<T> task) {
    return PluginRig::wait(std::move(task));
  }
  PluginRig rig;
  std::unique_ptr<PluginManager> manager;
};

TEST_F(PluginManagerTest, AFreshStoreSeedsAndRequiresOnce) {
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1", "P:2"}));
  // Only preinstalled plugins are remembered as seeded. R is missing because being required is
  // what brings it in.
  EXPECT_EQ(rig.stored(kSeededPluginIdsKey), Json::parse(R"({"pluginIds": ["P", "Q"]})"));
  EXPECT_TRUE(logged("[INFO] [PLUGIN] Seeded 2 preinstalled plugin(s)"));
  EXPECT_TRUE(logged("[INFO] [PLUGIN] Installed 1 required plugin(s)"));

  // P stays in the seeded ids, which is how the next pass tells a removed plugin from one never
  // offered.
  wait(service().uninstall("P"));
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1"})) << "a removed preinstalled plugin stays removed";

  // Consistent: a second pass writes nothing.
  const size_t calls = rig.host.calls.size();
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1"}));
  for (size_t i = calls; i < rig.host.calls.size(); ++i) EXPECT_NE(rig.host.calls[i].method, "write");
}

// The pass and the read after it see the store once; the list they share
// lives only as long as the call, so a change made meanwhile by another
// repository shows at the next call.
TEST_F(PluginManagerTest, AWarmPassReadsTheInstalledListOnce) {
  // Counts the host reads of one key from a given call onwards, so earlier passes do not disturb
  // the number.
  const auto readsOf = [&](const std::string& key, std::size_t from) {
    int n = 0;
    for (std::size_t i = from; i < rig.host.calls.size(); ++i)
      n += rig.host.calls[i].method == "read" && rig.host.calls[i].arguments.value("key").toString().toStdString() == key;
    return n;
  };
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1", "P:2"}));
  // Twice, to show that the single read is the steady state and not luck of the first repeat.
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t calls = rig.host.calls.size();
    const int writes = rig.writesOf(kInstalledPluginsKey);
    EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1", "P:2"}));
    EXPECT_EQ(readsOf(kInstalledPluginsKey, calls), 1) << pass;
    EXPECT_EQ(rig.writesOf(kInstalledPluginsKey), writes) << pass;
    const std::vector<PluginMarketplaceItem> items = wait(service().getMarketplaceItems());
    EXPECT_EQ(items.size(), 4u);
    // Still counted from the start of this round: one read by installed() and one by the
    // marketplace call.
    EXPECT_EQ(readsOf(kInstalledPluginsKey, calls), 2) << "one more for the marketplace's own pass";
  }
  wait(rig.repository()->setEnabled("Q", false));
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1-", "P:2"}));

  // A pass that writes goes on from what it wrote: the required plugin comes
  // back on, and the list given out is the stored one.
  wait(rig.repository()->setEnabled("R", false));
  const std::size_t calls = rig.host.calls.size();
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1-", "P:2"}));
  EXPECT_EQ(readsOf(kInstalledPluginsKey, calls), 1);
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"R:0", "Q:1-", "P:2"}));
}

TEST_F(PluginManagerTest, ARequiredPluginIsSwitchedBackOn) {
  EXPECT_EQ(installed().size(), 3u);
  wait(rig.repository()->setEnabled("R", false));
  // Setting up the store has logged already; after clearing, the line can only come from the pass
  // that switches R back on.
  shell::viewerLogBuffer().clear();
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1", "P:2"}));
  EXPECT_TRUE(logged("[INFO] [PLUGIN] Normalized installed plugins"));
}

TEST_F(PluginManagerTest, PluginsForANewerAppAreNeitherRequiredNorSeeded) {
  PluginRig other;
  // Against 0.17.5, both 0.17.6 and 0.18 are too new, while an equal minimum is still accepted.
  other.addPlugin(with(with(manifest("req", 0), "isRequired", true), "minAppVersion", "0.17.6"));
  other.addPlugin(with(with(manifest("pre", 0), "isPreinstalled", true), "minAppVersion", "0.18"));
  other.addPlugin(with(with(manifest("ok", 0), "isPreinstalled", true), "minAppVersion", "0.17.5"));
  PluginManager service(other.repository(), "0.17.5");
  const std::vector<PluginDetail> details = PluginRig::wait(service.getInstalledPlugins());
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].plugin.id, "ok");
  EXPECT_EQ(other.stored(kSeededPluginIdsKey), Json::parse(R"({"pluginIds": ["ok"]})"));

  // Stored as off, a required plugin for a newer app is not forced on.
  PluginRig::wait(service.repository()->install("req"));
  PluginRig::wait(service.repository()->setEnabled("req", false));
  const std::vector<PluginDetail> again = PluginRig::wait(service.getInstalledPlugins());
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].plugin.id, "req");
  EXPECT_FALSE(again[1].installed->enabled);
}

TEST_F(PluginManagerTest, ASeedWhosePluginFailedToLoadStays) {
  EXPECT_EQ(installed().size(), 3u);
  // A manifest that cannot be parsed hides P from the returned list, but its stored row and its
  // seed must survive. Treating it as gone would lose the user's settings over a passing load
  // failure.
  rig.seal("assets/plugins/P/manifest.json.enc", "not json");
  manager.reset();
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1"}));
  EXPECT_EQ(rig.stored(kSeededPluginIdsKey), Json::parse(R"({"pluginIds": ["P", "Q"]})"));
  EXPECT_EQ(rig.installedRows(), (std::vector<std::string>{"R:0", "Q:1", "P:2"}));

  rig.addPlugin(with(manifest("P", 20), "isPreinstalled", true));
  manager.reset();
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1", "P:2"}));
  // The one line is from the very first pass.
  EXPECT_EQ(loggedCount("Seeded"), 1u) << "it came back as it was, not seeded anew";

  // Gone from the catalogue for good: it leaves the seeds, and comes back seeded.
  rig.remove("assets/plugins/P/manifest.json.enc");
  manager.reset();
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1"}));
  EXPECT_EQ(rig.stored(kSeededPluginIdsKey), Json::parse(R"({"pluginIds": ["Q"]})"));
}

TEST_F(PluginManagerTest, WithoutABoxThePassWritesNothing) {
  EXPECT_EQ(installed().size(), 3u);
  // Without a key nothing in the catalogue can be opened, so it looks empty. A pass that took this
  // for "all plugins are gone" would wipe the installed list, hence the check for writes.
  shell::UnsafeBox::configure();
  manager.reset();
  const size_t calls = rig.host.calls.size();
  EXPECT_TRUE(installed().empty());
  for (size_t i = calls; i < rig.host.calls.size(); ++i) EXPECT_NE(rig.host.calls[i].method, "write");
  test::configureTestBox();
  manager.reset();
  // The same rows with the same orders prove the store was left untouched meanwhile.
  EXPECT_EQ(installed(), (std::vector<std::string>{"R:0", "Q:1", "P:2"}));
}

TEST_F(PluginManagerTest, MarketplaceItems) {
  PluginRig market;
  market.addPlugin(with(manifest("b", 3), "tags", {"rules"}));
  market.addPlugin(with(with(manifest("a", 100), "marketplaceOrder", 5), "tags", {"streaming"}));
  market.addPlugin(with(with(manifest("c", 3), "isRequired", true), "tags", {"other", "rules"}));
  market.addPlugin(manifest("late", 0, "last"));
  PluginManager service(market.repository(), "0.17.5");
  const std::vector<PluginMarketplaceItem> items = PluginRig::wait(service.getMarketplaceItems());
  std::vector<std::string> rows;
  for (const auto& item : items) rows.push_back(item.plugin.id + (item.isInstalled ? "+" : ""));
  // "a" sorts by its 5 and not by its priority 100, and "late" comes last by placement despite
  // priority 0. The "+" on "c" shows that the marketplace call installs required plugins too.
  EXPECT_EQ(rows, (std::vector<std::string>{"b", "c+", "a", "late"}))
      << "no marketplaceOrder: its priority 3 beats 5; equal keys: the ids";
}

TEST_F(PluginManagerTest, RequireCompatibleNamesTheMinimum) {
  Plugin plugin;
  plugin.id = "dns";
  // The spaces do not matter to the comparison, but the message repeats the text as stored, which
  // is why it has two spaces on each side of 0.18.
  plugin.minAppVersion = " 0.18 ";
  try {
    service().requireCompatible(plugin);
    // Reached only if nothing was thrown.
    ADD_FAILURE();
  } catch (const state::StateError& e) {
    EXPECT_STREQ(e.what(), "Plugin \"dns\" requires app version  0.18  or later");
  }
  plugin.minAppVersion = "0.17.5";
  EXPECT_NO_THROW(service().requireCompatible(plugin));
}

TEST_F(PluginManagerTest, TheDnsPluginsListenAddressFromItsManifest) {
  PluginRig dns;
  dns.addPlugin(with(with(manifest(kDnsPluginId, 0), "isRequired", true), "configSchema",
                     Json::parse(R"({"fields": [{"key": "mode", "type": "select", "label": "Mode", "default": "x"},
                                                {"key": "listen", "type": "text", "label": "Listen", "default": "127.0.0.1:1053"}]})")));
  dns.addPlugin(with(with(manifest("other", 1), "isRequired", true), "configSchema",
                     Json::parse(R"({"fields": [{"key": "mode", "type": "text", "label": "Mode", "default": "y"}]})")));
  PluginManager service(dns.repository(), "0.17.5");
  const std::vector<PluginDetail> details = PluginRig::wait(service.getInstalledPlugins());
  ASSERT_EQ(details.size(), 2u);
  using Config = Map<std::string, OpenJson>;
  // Index 0 is the DNS plugin, since priority 0 sorts before 1. An absent and an empty value both
  // fall back to the manifest's default; only a real text replaces it.
  EXPECT_EQ(resolveDnsPluginListen(details[0], Config{}), "127.0.0.1:1053");
  EXPECT_EQ(resolveDnsPluginListen(details[0], Config{{"listen", OpenJson("")}}), "127.0.0.1:1053");
  EXPECT_EQ(resolveDnsPluginListen(details[0], Config{{"listen", OpenJson("0.0.0.0:53")}}), "0.0.0.0:53");
  EXPECT_EQ(resolveDnsPluginListen(details[1], Config{}), std::nullopt) << "no listen field";
}

TEST_F(PluginManagerTest, TheChainLeavesTheMapAsItIs) {
  const nlohmann::ordered_json config = {{"mode", "rule"}};
  // No installed() call came before, so the store is still fresh and nothing is enabled: applying
  // plugins does not seed by itself.
  const PluginChainResult result = wait(service().applyPlugins(config));
  EXPECT_EQ(result.config, config);
  EXPECT_EQ(result.logs, std::vector<std::string>{kNoEnabledPluginsLog});
}

}  // namespace
}  // namespace qirvo::plugins
