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

// The assets are opened side by side; what is logged still comes one path
// after the other, and a load that ends as a whole names nothing past it.
TEST_F(OfficialCatalogueTest, WarningsFollowThePathOrder) {
  rig.addPlugin(manifest("a", 1));
  rig.remove("assets/plugins/a/a.js.enc");
  rig.seal("assets/plugins/b/manifest.json.enc", "{");
  rig.addPlugin(manifest("c", 3));
  flipByte("assets/plugins/c/c.js.enc");
  rig.addPlugin(manifest("d", 4));
  rig.seal("assets/plugins/e/manifest.json.enc", manifest("x", 5).dump());
  EXPECT_EQ(ids(load()), std::vector<std::string>{"d"});
  const std::vector<std::string> lines = loggedLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("Failed to load script a.js"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Failed to load plugin manifest assets/plugins/b/"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Failed to load script c.js"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("Plugin id mismatch in assets/plugins/e/"), std::string::npos) << lines[3];

  shell::viewerLogBuffer().clear();
  Json odd = manifest("c2", 3);
  odd["scriptFile"] = Json::array();
  rig.addPlugin(odd);
  EXPECT_TRUE(load().empty());
  const std::vector<std::string> ended = loggedLines();
  ASSERT_EQ(ended.size(), 4u) << "a, b, c, then the end; d and e are never reached";
  EXPECT_NE(ended[2].find("Failed to load script c.js"), std::string::npos) << ended[2];
  EXPECT_NE(ended[3].find("[PLUGIN] Failed to load official plugins: scriptFile of c2 is not a text but array"),
            std::string::npos)
      << ended[3];
}

TEST(EncryptedAssetLoaderTest, ManyAtOnceAnswerAsOneAtATime) {
  PluginRig rig;
  rig.seal("assets/data/a.enc", "héllo");
  rig.seal("assets/data/b.enc", "\xC3\x28");
  qirvo::test::writeFile(rig.dir / "assets/data/c.enc", "not sealed");
  for (int i = 0; i < 12; ++i) rig.seal("assets/data/n" + std::to_string(i) + ".enc", std::to_string(i));
  const auto bundle = std::make_shared<network::DirectoryAssetBundle>(QString::fromStdString(rig.dir.str()));
  const EncryptedAssetLoader loader(bundle);
  std::vector<QString> paths = {"assets/data/a.enc", "assets/data/b.enc", "assets/data/c.enc", "assets/data/none.enc"};
  for (int i = 0; i < 12; ++i) paths.push_back(QString::fromStdString("assets/data/n" + std::to_string(i) + ".enc"));
  const auto answerOf = [&](const QString& path) -> std::string {
    try {
      return "ok " + loader.loadString(path);
    } catch (const std::exception& e) {
      return std::string("error ") + e.what();
    }
  };
  const auto answersOfAll = [&] {
    std::vector<std::string> out;
    for (const EncryptedAssetLoader::Loaded& l : loader.loadStrings(paths)) {
      if (!l.error) {
        out.push_back("ok " + l.text);
        continue;
      }
      try {
        std::rethrow_exception(l.error);
      } catch (const std::exception& e) {
        out.push_back(std::string("error ") + e.what());
      }
    }
    return out;
  };
  for (bool box : {true, false}) {
    if (!box) shell::UnsafeBox::configure();
    std::vector<std::string> one;
    for (const QString& p : paths) one.push_back(answerOf(p));
    EXPECT_EQ(answersOfAll(), one) << box;
    EXPECT_EQ(one[0], box ? "ok héllo" : std::string("error ") + kNoAssetDecryptor);
    EXPECT_EQ(one[15], box ? "ok 11" : std::string("error ") + kNoAssetDecryptor);
  }
  EXPECT_TRUE(loader.loadStrings({}).empty());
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
