/*
 * Checks two plain helper functions first, then the plugin providers in a container over four
 * sealed plugins. The fixture seals those plugins before a provider is read. The tests then load a
 * list through rig.future, or call the service, and read what follows from it. Tags, filtered
 * items and the enabled count are derived from the loaded lists, so they are empty or 0 until the
 * load is done. A write made straight through the repository shows in the installed list after an
 * invalidate.
 */
#include <gtest/gtest.h>

#include "app/plugins/plugin_manager.h"
#include "tests/app/plugins/support/plugin_container_rig.h"

namespace qirvo::plugins {
namespace {

using records::Json;

using test::manifest;
using test::PluginContainerRig;
using test::PluginRig;

// Takes the JSON by value and hands back the changed copy, so calls can be nested to set several
// keys of one manifest.
Json with(Json m, const std::string& key, Json value) {
  m[key] = std::move(value);
  return m;
}

PluginMarketplaceItem item(std::string id, std::vector<std::string> tags) {
  PluginMarketplaceItem i;
  i.plugin.id = std::move(id);
  i.plugin.tags = List<std::string>(std::move(tags));
  return i;
}

TEST(MarketplaceTagsTest, KnownTagsFirstThenTheOthersOnce) {
  // Tags are gathered over both items before they are ordered: "common" comes from the second item
  // yet stands ahead of "rules" from the first. "x-other" is met twice and listed once, after the
  // known tags.
  EXPECT_EQ(marketplaceTags({item("a", {"rules", "x-other", "streaming", "x-other"}), item("b", {"common"})}),
            (std::vector<std::string>{"streaming", "common", "rules", "x-other"}));
  EXPECT_EQ(marketplaceTags({item("a", {"rules", "streaming", "z"})}), (std::vector<std::string>{"streaming", "rules", "z"}));
  // Ten known tags, given out of order, come back in their fixed order. "b2" stays ahead of "b1",
  // so unknown tags keep the order in which they were met and are not sorted.
  EXPECT_EQ(marketplaceTags({item("a", {"b2", "privacy", "b1", "adblock", "proxy-group", "gaming", "dns", "study",
                                        "games", "common", "streaming", "rules"})}),
            (std::vector<std::string>{"streaming", "common", "games", "study", "dns", "gaming", "adblock", "privacy",
                                      "proxy-group", "rules", "b2", "b1"}));
  EXPECT_TRUE(marketplaceTags({}).empty());
}

TEST(ManifestLocaleTest, SettingElseTheSystemsLanguageAndCountry) {
  EXPECT_EQ(manifestLocaleFor(std::string("ja"), QLocale("zh_TW")), "ja");
  EXPECT_EQ(manifestLocaleFor(std::nullopt, QLocale("zh_TW")), "zh_TW");
  EXPECT_EQ(manifestLocaleFor(std::nullopt, QLocale("en_US")), "en_US");
  EXPECT_EQ(manifestLocaleFor(std::nullopt, QLocale::c()), "C") << "no country: the language alone";
}

class PluginProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The JSON library reads a braced list of strings as an array and a braced list of
    // string-keyed pairs as an object. So the tags become an array and the name becomes a map from
    // locale to text.
    rig.addPlugin(with(with(manifest("dns", 10), "tags", {"dns", "rules"}), "name", {{"en", "DNS"}, {"zh_CN", "域名"}}));
    rig.addPlugin(with(manifest("ads", 20), "tags", {"adblock"}));
    // 1.0 is above the rig's application version 0.17.5. The plugin is therefore incompatible: the
    // marketplace still lists it, but the enabled count leaves it out.
    rig.addPlugin(with(with(manifest("new", 30), "tags", {"rules"}), "minAppVersion", "1.0"));
    rig.addPlugin(with(manifest("req", 0), "isRequired", true));
  }
  PluginContainerRig rig;
};

TEST_F(PluginProvidersTest, FilteredItemsAndTagsFollowTheMarketplace) {
  auto tags = rig.container->listen(availablePluginTagsProvider, [](const auto*, const auto&) {});
  EXPECT_TRUE(rig.container->read(availablePluginTagsProvider).empty()) << "empty while loading";
  EXPECT_TRUE(rig.container->read(filteredMarketplaceItemsProvider(std::nullopt)).empty());
  rig.future(marketplaceItemsProvider);
  EXPECT_EQ(rig.container->read(availablePluginTagsProvider), (std::vector<std::string>{"dns", "adblock", "rules"}));

  // The filter wants the whole tag in the same case: "rule" and "Rules" match nothing. An empty
  // tag acts like no tag. Without a filter the items come by priority, 0, 10, 20 and 30.
  const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> rows = {
      {std::nullopt, {"req", "dns", "ads", "new"}},
      {std::string(""), {"req", "dns", "ads", "new"}},
      {std::string("rules"), {"dns", "new"}},
      {std::string("rule"), {}},
      {std::string("Rules"), {}},
  };
  for (const auto& [tag, ids] : rows) {
    std::vector<std::string> got;
    for (const auto& i : rig.container->read(filteredMarketplaceItemsProvider(tag))) got.push_back(i.plugin.id);
    EXPECT_EQ(got, ids) << tag.value_or("(none)");
  }
}

TEST_F(PluginProvidersTest, EnabledCountLeavesOutOffAndIncompatiblePlugins) {
  auto count = rig.container->listen(enabledPluginCountProvider, [](const auto*, const auto&) {});
  EXPECT_EQ(rig.container->read(enabledPluginCountProvider), 0) << "0 while loading";
  // Nothing was installed by hand here; the one entry is "req", which counts as installed because
  // its manifest says it is required.
  EXPECT_EQ(rig.future(installedPluginsProvider).size(), 1u);
  EXPECT_EQ(rig.container->read(enabledPluginCountProvider), 1);

  auto repository = rig.container->read(pluginRepositoryProvider);
  for (const char* id : {"dns", "ads", "new"}) PluginRig::wait(repository->install(id));  // past the version gate
  PluginRig::wait(repository->setEnabled("ads", false));
  // The calls above went past the provider, so its loaded list is stale until it is told to read
  // again.
  rig.container->invalidate(installedPluginsProvider);
  EXPECT_EQ(rig.future(installedPluginsProvider).size(), 4u);
  EXPECT_EQ(rig.container->read(enabledPluginCountProvider), 2) << "req and dns";
}

TEST_F(PluginProvidersTest, ASettingsChangeReadsTheCatalogueInTheNewLocale) {
  auto watch = rig.container->listen(marketplaceItemsProvider, [](const auto*, const auto&) {});
  // Index 1 is "dns": "req" has priority 0 and comes first.
  EXPECT_EQ(rig.future(marketplaceItemsProvider)[1].plugin.name, "DNS");
  // Holding the old repository keeps its address in use, so the later comparison of pointers
  // proves that a new object was built for the new locale.
  const auto before = rig.container->read(pluginRepositoryProvider);
  rig.container->readNotifier(test::testSettingsProvider)->setLocale("zh_CN");
  EXPECT_EQ(rig.future(marketplaceItemsProvider)[1].plugin.name, "域名");
  EXPECT_NE(rig.container->read(pluginRepositoryProvider), before);
  EXPECT_EQ(rig.container->read(pluginRepositoryProvider)->manifestLocale(), "zh_CN");
}

TEST_F(PluginProvidersTest, TheServiceAnswersForTheApplyRun) {
  const auto service = rig.container->read(pluginServiceProvider);
  ASSERT_NE(std::dynamic_pointer_cast<PluginManager>(service), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<PluginManager>(service)->appVersion(), "0.17.5");
  // The first update finds no record of "req" and its value is not kept, as the empty config below
  // shows. Once the plugin has been listed, the same update is stored.
  PluginRig::wait(service->updatePluginConfig("req", Map<std::string, OpenJson>{{"listen", OpenJson("0.0.0.0:53")}}));
  EXPECT_TRUE(PluginRig::wait(service->getInstalledPlugins())[0].installed->config.empty()) << "not installed before";
  PluginRig::wait(service->updatePluginConfig("req", Map<std::string, OpenJson>{{"listen", OpenJson("0.0.0.0:53")}}));
  const std::vector<PluginDetail> installed = PluginRig::wait(service->getInstalledPlugins());
  ASSERT_EQ(installed.size(), 1u);
  ASSERT_TRUE(installed[0].installed->config.contains("listen"));
  EXPECT_EQ(installed[0].installed->config.find("listen")->json(), "0.0.0.0:53");
}

}  // namespace
}  // namespace qirvo::plugins
