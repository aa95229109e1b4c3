/*
 * Exercises the step that turns GEOSITE rules and geosite DNS policy keys into rule sets backed by
 * installed .mrs files. A typical test builds a rig with one directory of assets and one for the
 * home, sends a config map through a materializer, then checks the rewritten map, the files under
 * geosite in the home, the bundle's load count and the log. The log buffer is shared by the tests
 * in the process, so lines of an earlier test can still be there unless a test clears it first.
 */
#include "app/config/geosite_rule_materializer.h"

#include <QCoroTask>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/platform/faulting_file_operations.h"
#include "app/shell/logging/memory_log_output.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/network/counting_asset_bundle.h"
#include "tests/support/temp_dir.h"

namespace qirvo::config {
namespace {

namespace fs = std::filesystem;
using qirvo::test::readFile;
using qirvo::test::TempDir;
using qirvo::test::writeFile;

// Keys listed in managed have an entry and other keys have none. No hash is computed: cachedValid
// is the verdict whatever the file holds.
class FakeUpdateClient : public network::AssetUpdateClient {
 public:
  std::optional<network::ManagedAssetEntry> entryFor(const QString& key) const override {
    if (!managed.count(key.toStdString())) return std::nullopt;
    return network::ManagedAssetEntry{key.toStdString(), "00", 0, "", {}, {}};
  }
  QCoro::Task<bool> isCachedFileValid(QString, network::ManagedAssetEntry) override { co_return cachedValid; }
  std::set<std::string> managed;
  bool cachedValid = false;
};

// The content of each asset names it, so "mrs:cn" in an installed file shows which asset it was
// copied from.
struct Rig {
  Rig() {
    for (const char* n : {"google", "cn", "netflix"})
      writeFile(assets / "assets/data/geosite" / (std::string(n) + ".mrs"), std::string("mrs:") + n);
    writeFile(assets / "assets/data/GEOIP.metadb", "geoip");
  }
  // Passes on the client as it is at the time of the call, so a test that wants one must set it
  // before asking for a materializer.
  GeositeRuleMaterializer materializer(platform::FileOperations& files = platform::systemFileOperations()) {
    return GeositeRuleMaterializer(bundle, client, [b = bundle] { return geositeRuleSetsOf(b->keys()); }, files);
  }
  QString homeDir() const { return QString::fromStdString(home.str()); }
  fs::path installed(const std::string& n) const { return home / "geosite" / (n + ".mrs"); }

  // Stands before the bundle, whose initialiser reads this path.
  TempDir assets{"assets"};
  TempDir home{"home"};
  std::shared_ptr<network::test::CountingBundle> bundle =
      std::make_shared<network::test::CountingBundle>(QString::fromStdString(assets.str()));
  std::shared_ptr<FakeUpdateClient> client;  // none unless a test sets one
};

// Blocks until the task is done. A failure comes out as an exception, which the test of a wrongly
// typed rule-providers relies on.
GeositeMaterializeResult rules(GeositeRuleMaterializer& m, const QString& home, ConfigValue& map) {
  return test::waitOrThrow(m.materializeGeositeRules(home, map));
}
void policy(GeositeRuleMaterializer& m, const QString& home, ConfigValue& map) {
  test::waitOrThrow(m.materializeGeositeDnsPolicy(home, map));
}

QString log() { return shell::viewerLogBuffer().lines().join("\n"); }

// Two of the five keys survive: CN.mrs is lower-cased to cn, x.txt has another extension, and the
// last two lie outside assets/data/geosite.
TEST(GeositeRuleSets, NamesComeFromTheBundleKeys) {
  EXPECT_EQ(geositeRuleSetsOf({"assets/data/geosite/CN.mrs", "assets/data/geosite/google.mrs",
                               "assets/data/geosite/x.txt", "assets/data/GEOIP.metadb", "other/geosite/y.mrs"}),
            (std::set<std::string>{"cn", "google"}));
}

// The result {3, 2} is three rules converted and two providers added. Rule type and category are
// matched without regard to case, the text after the category is carried over with its no-resolve,
// and the DOMAIN rule passes through unchanged.
TEST(GeositeRuleSets, TwoSpellingsOfOneCategoryShareOneProviderAndOneWrite) {
  Rig rig;
  auto m = rig.materializer();
  ConfigValue map = ConfigValue::parse(R"({"rules":["GEOSITE,Google,PROXY","geosite,google,DIRECT",
      "GEOSITE,cn,DIRECT,no-resolve","DOMAIN,a.example,DIRECT"]})");
  EXPECT_EQ(rules(m, rig.homeDir(), map), (GeositeMaterializeResult{3, 2}));
  EXPECT_EQ(map["rules"].dump(),
            R"(["RULE-SET,__geosite_google,PROXY","RULE-SET,__geosite_google,DIRECT",)"
            R"("RULE-SET,__geosite_cn,DIRECT,no-resolve","DOMAIN,a.example,DIRECT"])");
  EXPECT_EQ(map["rule-providers"].dump(),
            R"({"__geosite_google":{"type":"file","behavior":"domain","path":"geosite/google.mrs","format":"mrs"},)"
            R"("__geosite_cn":{"type":"file","behavior":"domain","path":"geosite/cn.mrs","format":"mrs"}})");
  EXPECT_EQ(readFile(rig.installed("google")), "mrs:google");
  EXPECT_EQ(rig.bundle->loads, 3);  // the second google rule finds the file unchanged by size
  EXPECT_TRUE(log().contains("geosite/google.mrs 大小未变化，跳过写入"));
}

// A category that cannot be installed costs its own rules and not the whole config. The refusal
// comes before any load, and with nothing installed neither the geosite directory nor a
// rule-providers key is created.
TEST(GeositeRuleSets, UnknownAndUnsafeCategoriesLoseTheirRulesAndTouchNoFile) {
  Rig rig;
  auto m = rig.materializer();
  // Drops lines of earlier tests, so that the log check below can match this run alone.
  shell::viewerLogBuffer().clear();
  ConfigValue map = ConfigValue::parse(R"({"rules":["GEOSITE,unknown,PROXY","GEOSITE,../x,DIRECT",
      "GEOSITE,../../etc/passwd,DIRECT","MATCH,DIRECT"]})");
  EXPECT_EQ(rules(m, rig.homeDir(), map), (GeositeMaterializeResult{0, 0}));
  EXPECT_EQ(map["rules"].dump(), R"(["MATCH,DIRECT"])");
  EXPECT_FALSE(map.contains("rule-providers"));
  EXPECT_FALSE(fs::exists(rig.home / "geosite"));
  EXPECT_FALSE(fs::exists(rig.home.path().parent_path() / "x.mrs"));
  EXPECT_TRUE(log().contains("geosite/../x.mrs 不可用，删除对应规则: GEOSITE,../x,DIRECT"));
  EXPECT_EQ(rig.bundle->loads, 0);
}

// The container makes the materializer while services are built, before
// start-up configures the slot: the slot is read when a rule set is installed.
TEST(GeositeRuleSets, OverTheSlotTheBundleIsTheOneConfiguredAfterCreation) {
  Rig rig;
  auto slot = std::make_shared<network::UpdatableAssets>();
  GeositeRuleMaterializer m(slot, [b = rig.bundle] { return geositeRuleSetsOf(b->keys()); });
  // Comes after the materializer is built on purpose: in the other order the test would also pass
  // if the bundle were fetched at construction.
  slot->configure(rig.bundle);
  ConfigValue map = ConfigValue::parse(R"({"rules":["GEOSITE,cn,DIRECT"]})");
  EXPECT_EQ(rules(m, rig.homeDir(), map), (GeositeMaterializeResult{1, 1}));
  EXPECT_EQ(readFile(rig.installed("cn")), "mrs:cn");
  EXPECT_EQ(rig.bundle->loads, 1);
}

// A map without rules gains an empty list, and an empty rule-providers map is taken out again. A
// list where the providers map belongs is an error and is not silently replaced.
TEST(GeositeRuleSets, RulesAndProvidersOfEmptyProfiles) {
  Rig rig;
  auto m = rig.materializer();
  ConfigValue bare = ConfigValue::object();
  rules(m, rig.homeDir(), bare);
  EXPECT_EQ(bare.dump(), R"({"rules":[]})");
  ConfigValue empty = ConfigValue::parse(R"({"rule-providers":{},"rules":["MATCH,DIRECT"]})");
  rules(m, rig.homeDir(), empty);
  EXPECT_EQ(empty.dump(), R"({"rules":["MATCH,DIRECT"]})");
  ConfigValue wrong = ConfigValue::parse(R"({"rule-providers":[]})");
  EXPECT_THROW(rules(m, rig.homeDir(), wrong), ConfigGenerationError);
}

// The second number counts provider names that are new to the map, so it is 0 here although the
// entry changes from http to file.
TEST(GeositeRuleSets, ExistingProviderOfTheRuleSetNameIsReplacedNotCounted) {
  Rig rig;
  auto m = rig.materializer();
  ConfigValue map = ConfigValue::parse(R"({"rule-providers":{"__geosite_cn":{"type":"http"}},"rules":["GEOSITE,cn,X"]})");
  EXPECT_EQ(rules(m, rig.homeDir(), map), (GeositeMaterializeResult{1, 0}));
  EXPECT_EQ(map["rule-providers"]["__geosite_cn"]["type"], "file");
}

// Converted keys are appended after the plain ones in their old order, netflix before cn, with
// their values untouched, be it a string or a list. The unknown category nope is dropped, which
// gives removed=1.
TEST(GeositeRuleSets, DnsPolicyKeysMoveToTheEnd) {
  Rig rig;
  auto m = rig.materializer();
  ConfigValue map = ConfigValue::parse(R"({"dns":{"nameserver-policy":{"geosite:Netflix":"192.0.2.53",
      "plain.example":"192.0.2.54","GEOSITE:cn":["192.0.2.55"],"geosite:nope":"192.0.2.56"}}})");
  policy(m, rig.homeDir(), map);
  EXPECT_EQ(map["dns"]["nameserver-policy"].dump(),
            R"({"plain.example":"192.0.2.54","rule-set:__geosite_netflix":"192.0.2.53",)"
            R"("rule-set:__geosite_cn":["192.0.2.55"]})");
  // The DNS step adds providers as well, because each rule-set: key has to name one.
  EXPECT_EQ(map["rule-providers"].size(), 2u);
  EXPECT_TRUE(log().contains("DNS nameserver-policy geosite 物化完成: converted=2, removed=1"));
}

// With no client set, size alone decides: 6 bytes are installed and 6 are in the asset, so the
// file stays.
TEST(GeositeRuleSets, SameSizeDifferentContentIsKeptWithoutAManagedEntry) {
  Rig rig;
  writeFile(rig.installed("cn"), "mrs:XX");  // same size as "mrs:cn"
  auto m = rig.materializer();
  EXPECT_TRUE(QCoro::waitFor(m.ensureGeositeRuleSet(rig.homeDir(), "CN")));
  EXPECT_EQ(readFile(rig.installed("cn")), "mrs:XX");
  // With a managed entry the hash decides: an invalid cache is rewritten.
  rig.client = std::make_shared<FakeUpdateClient>();
  rig.client->managed = {"assets/data/geosite/cn.mrs"};
  // A second materializer is needed, as the first was built while the client was still null.
  auto managed = rig.materializer();
  EXPECT_TRUE(QCoro::waitFor(managed.ensureGeositeRuleSet(rig.homeDir(), "cn")));
  EXPECT_EQ(readFile(rig.installed("cn")), "mrs:cn");
  // A valid verdict also outweighs the size: "kept" has 4 bytes against 6 in the asset and is
  // still not rewritten.
  rig.client->cachedValid = true;
  writeFile(rig.installed("cn"), "kept");
  EXPECT_TRUE(QCoro::waitFor(managed.ensureGeositeRuleSet(rig.homeDir(), "cn")));
  EXPECT_EQ(readFile(rig.installed("cn")), "kept");
}

TEST(GeositeRuleSets, ShortWriteKeepsTheOldFileLeavesNoTemporaryAndDropsTheRule) {
  Rig rig;
  writeFile(rig.installed("google"), "old");
  platform::FaultingFileOperations files;
  // The asset "mrs:google" takes 10 bytes, so its write cannot complete in 3.
  files.setDiskSpace(3);
  auto m = rig.materializer(files);
  shell::viewerLogBuffer().clear();
  ConfigValue map = ConfigValue::parse(R"({"rules":["GEOSITE,google,PROXY"]})");
  // The old google.mrs is still in place, yet a failed install makes the rule set count as
  // unavailable, so the rule goes and both numbers are 0.
  EXPECT_EQ(rules(m, rig.homeDir(), map), (GeositeMaterializeResult{0, 0}));
  EXPECT_EQ(map["rules"].dump(), "[]");
  EXPECT_EQ(readFile(rig.installed("google")), "old");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(rig.home / "geosite")) names.push_back(e.path().filename().string());
  // Comparing the whole listing catches a leftover temporary whatever its name is.
  EXPECT_EQ(names, std::vector<std::string>{"google.mrs"});
  EXPECT_TRUE(log().contains("geosite/google.mrs 写入失败"));
  EXPECT_TRUE(log().contains("geosite/google.mrs 不可用，删除对应规则: GEOSITE,google,PROXY"));
  EXPECT_FALSE(writeFileAtomically(rig.installed("google"), "new!", files));
}

// A missing file gives an empty optional and not 0, so it can be told from an empty file.
TEST(GeositeRuleSets, StatIfExists) {
  TempDir dir;
  writeFile(dir / "f", "abc");
  EXPECT_EQ(statIfExists(dir / "f"), 3u);
  EXPECT_EQ(statIfExists(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace qirvo::config
