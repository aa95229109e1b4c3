#include <gtest/gtest.h>

#include "app/plugins/catalogue/encrypted_asset_loader.h"
#include "app/state/provider/state_error.h"
#include "tests/app/plugins/support/plugin_rig.h"

namespace qirvo::plugins {
namespace {

using records::Json;

using test::manifest;
using test::PluginRig;
using qirvo::test::loggedCount;
using qirvo::test::loggedLines;

std::vector<std::string> ids(const std::vector<Plugin>& plugins) {
  std::vector<std::string> out;
  for (const Plugin& p : plugins) out.push_back(p.id);
  return out;
}

class OfficialCatalogueTest : public ::testing::Test {
 protected:
  std::vector<Plugin> load(const std::string& locale = "en") { return PluginRig::wait(rig.repository(locale)->loadOfficialPlugins()); }
  void flipByte(const std::string& key) {
    std::string sealed = qirvo::test::readFile(rig.dir / key);
    sealed[sealed.size() - 3] = sealed[sealed.size() - 3] == 'A' ? 'B' : 'A';
    qirvo::test::writeFile(rig.dir / key, sealed);
  }
  PluginRig rig;
};

TEST_F(OfficialCatalogueTest, LoadsEveryPluginWithItsScriptInFolderOrder) {
  Json localized = manifest("dns", 10);
  localized["name"] = Json{{"en", "DNS"}, {"zh_CN", "域名优化"}};
  rig.addPlugin(localized, "function process(c) { return c; } // dns");
  rig.addPlugin(manifest("a", 99));
  rig.addPlugin(manifest("_", 1));
  rig.addPlugin(manifest("B", 1));
  rig.seal("assets/plugins/a/b/manifest.json.enc", manifest("b", 1).dump());  // not a manifest path
  rig.seal("assets/data/js_engine_helpers.js.enc", "var x;");

  const std::vector<Plugin> plugins = load("zh_CN");
  EXPECT_EQ(ids(plugins), (std::vector<std::string>{"B", "_", "a", "dns"})) << "by code units";
  EXPECT_EQ(plugins[3].name, "域名优化");
  EXPECT_EQ(plugins[3].script, "function process(c) { return c; } // dns");
  EXPECT_EQ(load("en")[3].name, "DNS");
  EXPECT_TRUE(loggedLines().empty()) << loggedLines().front();
}

TEST_F(OfficialCatalogueTest, OnePluginThatFailsIsLeftOutWithItsWarning) {
  struct Row {
    const char* id;
    std::function<void(PluginRig&)> make;
    const char* warning;
  };
  const std::vector<Row> rows = {
      {"mismatch", [](PluginRig& r) { r.seal("assets/plugins/mismatch/manifest.json.enc", manifest("other", 1).dump()); },
       "[PLUGIN] Plugin id mismatch in assets/plugins/mismatch/manifest.json.enc: other"},
      {"noscript",
       [](PluginRig& r) {
         Json m = manifest("noscript", 1);
         m.erase("scriptFile");
         r.addPlugin(m);
       },
       "[PLUGIN] Missing scriptFile for plugin noscript"},
      {"nullscript",
       [](PluginRig& r) {
         Json m = manifest("nullscript", 1);
         m["scriptFile"] = nullptr;
         r.addPlugin(m);
       },
       "[PLUGIN] Missing scriptFile for plugin nullscript"},
      {"emptyscript",
       [](PluginRig& r) {
         Json m = manifest("emptyscript", 1);
         m["scriptFile"] = "";
         r.addPlugin(m);
       },
       "[PLUGIN] Missing scriptFile for plugin emptyscript"},
      {"parent",
       [](PluginRig& r) {
         Json m = manifest("parent", 1);
         m["scriptFile"] = "../good/good.js";
         r.addPlugin(m);
       },
       "[PLUGIN] Invalid scriptFile for plugin parent: ../good/good.js"},
      {"backslash",
       [](PluginRig& r) {
         Json m = manifest("backslash", 1);
         m["scriptFile"] = "sub\\x.js";
         r.seal("assets/plugins/backslash/manifest.json.enc", m.dump());
       },
       "[PLUGIN] Invalid scriptFile for plugin backslash: sub\\x.js"},
      {"lost",
       [](PluginRig& r) {
         r.addPlugin(manifest("lost", 1));
         r.remove("assets/plugins/lost/lost.js.enc");
       },
       "[PLUGIN] Failed to load script lost.js from assets/plugins/lost/lost.js.enc: "},
      {"notutf8", [](PluginRig& r) { r.addPlugin(manifest("notutf8", 1), "var s = '\xC3\x28';"); },
       "[PLUGIN] Failed to load script notutf8.js from assets/plugins/notutf8/notutf8.js.enc: "},
      {"truncated",
       [](PluginRig& r) { r.seal("assets/plugins/truncated/manifest.json.enc", manifest("truncated", 1).dump().substr(0, 30)); },
       "[PLUGIN] Failed to load plugin manifest assets/plugins/truncated/manifest.json.enc: JSON parse error"},
      {"list", [](PluginRig& r) { r.seal("assets/plugins/list/manifest.json.enc", "[1]"); },
       "[PLUGIN] Failed to load plugin manifest assets/plugins/list/manifest.json.enc: expected a JSON object, got array"},
      {"middle",
       [](PluginRig& r) {
         Json m = manifest("middle", 1);
         m["placement"] = "middle";
         r.addPlugin(m);
       },
       "[PLUGIN] Failed to parse plugin middle: "},
      {"notype",
       [](PluginRig& r) {
         Json m = manifest("notype", 1);
         m["configSchema"] = Json::parse(R"({"fields": [{"key": "k", "label": "L"}]})");
         r.addPlugin(m);
       },
       "[PLUGIN] Failed to parse plugin notype: "},
      {"badlabel",
       [](PluginRig& r) {
         Json m = manifest("badlabel", 1);
         m["name"] = Json{{"en", 3}};
         r.addPlugin(m);
       },
       "[PLUGIN] Failed to parse plugin badlabel: "},
      {"baddate",
       [](PluginRig& r) {
         Json m = manifest("baddate", 1);
         m["createdAt"] = "yesterday";
         r.addPlugin(m);
       },
       "[PLUGIN] Failed to parse plugin baddate: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    PluginRig rig;
    rig.addPlugin(manifest("good", 1));
    Json unknownType = manifest("color", 2);
    unknownType["configSchema"] = Json::parse(R"({"fields": [{"key": "k", "type": "color", "label": "L"}]})");
    rig.addPlugin(unknownType);
    row.make(rig);
    const std::vector<Plugin> plugins = PluginRig::wait(rig.repository()->loadOfficialPlugins());
    const std::vector<std::string> loaded = ids(plugins);
    EXPECT_EQ(loaded, (std::vector<std::string>{"color", "good"}));
    EXPECT_EQ(loggedCount(row.warning), 1u) << (loggedLines().empty() ? "" : loggedLines().front());
    EXPECT_EQ(loggedLines().size(), 1u);
  }
}

TEST_F(OfficialCatalogueTest, AFlippedByteLosesOnlyThatPlugin) {
  rig.addPlugin(manifest("one", 1));
  rig.addPlugin(manifest("two", 2));
  flipByte("assets/plugins/two/two.js.enc");
  EXPECT_EQ(ids(load()), std::vector<std::string>{"one"});
  EXPECT_EQ(loggedCount("Failed to load script two.js from assets/plugins/two/two.js.enc: "), 1u);
}

TEST_F(OfficialCatalogueTest, WithoutABoxNothingLoadsAndEachManifestSaysSo) {
  rig.addPlugin(manifest("one", 1));
  rig.addPlugin(manifest("two", 2));
  shell::UnsafeBox::configure();
  EXPECT_TRUE(load().empty());
  EXPECT_EQ(loggedCount(std::string(": ") + kNoAssetDecryptor), 2u);
  EXPECT_EQ(loggedLines().size(), 2u);
}

TEST_F(OfficialCatalogueTest, AFailedLoadIsHeldNowhereAndTriedAgain) {
  rig.addPlugin(manifest("one", 1));
  auto unconfigured = std::make_shared<network::UpdatableAssets>();
  PluginRepository repo(rig.storage, unconfigured, "en", rig.time);
  EXPECT_TRUE(PluginRig::wait(repo.loadOfficialPlugins()).empty());
  EXPECT_EQ(loggedCount("[PLUGIN] Failed to load official plugins: updatableAssets requested before"), 1u);
  unconfigured->configure(std::make_shared<network::DirectoryAssetBundle>(QString::fromStdString(rig.dir.str())));
  EXPECT_EQ(ids(PluginRig::wait(repo.loadOfficialPlugins())), std::vector<std::string>{"one"});
  rig.addPlugin(manifest("two", 2));
  EXPECT_EQ(ids(PluginRig::wait(repo.loadOfficialPlugins())), std::vector<std::string>{"one"}) << "a loaded one is kept";

  Json odd = manifest("odd", 3);
  odd["scriptFile"] = 7;
  rig.addPlugin(odd);
  EXPECT_TRUE(load().empty()) << "a scriptFile that is no text ends the whole load";
  EXPECT_EQ(loggedCount("[PLUGIN] Failed to load official plugins: "), 2u);
}

TEST(EncryptedAssetLoaderTest, OpensWithTheMatchingKeyOnly) {
  PluginRig rig;
  rig.seal("assets/data/x.enc", "héllo");
  const auto bundle = std::make_shared<network::DirectoryAssetBundle>(QString::fromStdString(rig.dir.str()));
  const EncryptedAssetLoader loader(bundle);
  EXPECT_EQ(loader.loadString("assets/data/x.enc"), "héllo");
  const standins::StandInKeyPair other = standins::makeStandInKeyPair();
  shell::UnsafeBox::configure(QString::fromStdString(other.privateJwk), QString::fromStdString(other.publicJwk));
  EXPECT_THROW(loader.loadBytes("assets/data/x.enc"), shell::UnsafeBoxCryptoError);
  shell::UnsafeBox::configure();
  try {
    loader.loadBytes("assets/data/x.enc");
    ADD_FAILURE();
  } catch (const state::StateError& e) {
    EXPECT_STREQ(e.what(), kNoAssetDecryptor);
  }
}

TEST(Utf8Test, StrictForms) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"plain", true},           {"\xC3\xA9", true},         {"\xF0\x9F\x98\x80", true}, {"\xC3", false},
      {"\xC0\xAF", false},       {"\xE0\x80\xAF", false},    {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false},
      {"\xF4\x8F\xBF\xBF", true}, {"\x80", false},           {"\xF8\x88\x80\x80\x80", false},
  };
  for (const auto& [bytes, ok] : rows) EXPECT_EQ(isWellFormedUtf8(QByteArray::fromStdString(bytes)), ok) << bytes.size();
}

}  // namespace
}  // namespace qirvo::plugins
