// The official plugins as the application carries them: sealed by the build
// into its built-in assets, opened with the build's own key, run by the real
// chain inside the apply run against the stand-in core.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/network/assets/asset_bundle.h"
#include "app/plugins/catalogue/encrypted_asset_loader.h"
#include "app/plugins/chain/plugin_chain_executor.h"
#include "app/core/control/control_providers.h"
#include "app/plugins/plugin_manager.h"
#include "app/plugins/view/dns_plugin_settings.h"
#include "app/plugins/view/plugin_config_editor_model.h"
#include "app/state/derived/view_providers.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "tests/app/config/apply/apply_rig.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/large_profile.h"

namespace qirvo::plugins {
namespace {

using config::test::ApplyRig;
using config::test::freePortRun;
using config::test::HeldPort;
using records::Json;
using records::OpenJson;
using qirvo::test::FakeSubscriptionService;
using qirvo::test::loggedCount;

constexpr const char* kRuleGroupsId = "user-extra-rules";
constexpr const char* kRuleGroupsField = "user-extra-rules-plugin-input";

// Read as binary so that the comparison with an opened script is byte for byte. A file that cannot
// be opened gives an empty text, not an error, and shows up as a mismatch in the caller's check.
std::string source(const std::string& name) {
  std::ifstream in(std::string(QIRVO_OFFICIAL_SCRIPTS_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string local(int port) { return "127.0.0.1:" + std::to_string(port); }

// Wraps each top-level value without looking at its type, which lets the tests store a number or
// null where a text is expected.
Map<std::string, OpenJson> settingsOf(const Json& object) {
  Map<std::string, OpenJson>::Builder b;
  for (const auto& [k, v] : object.items()) b.set(k, OpenJson(v));
  return std::move(b).build();
}

// The manager over the application's own built-in assets and the given store.
struct AppPlugins {
  explicit AppPlugins(std::shared_ptr<state::SecureStorage> storage) {
    // The key pair has to be in place before a sealed asset is opened, and the assets have to be
    // configured before their bundle is taken for the script runner below.
    shell::configureUnsafeBox();  // the build's key pair, as the app starts
    assets->configure(std::make_shared<network::ResourceAssetBundle>());
    auto bundle = assets->bundle();
    // The helper script comes through a callback holding its own copy of the bundle, so it is
    // opened by the same loader as in the sealing test.
    auto runner = std::make_shared<PluginScriptRunner>(
        Json{{"platform", "macos"}, {"version", "0.17.5"}, {"buildNumber", "1"}, {"systemMajorVersion", 14}},
        [bundle] { return EncryptedAssetLoader(bundle).loadString(QString::fromLatin1(kHelperScriptAsset)); });
    manager = std::make_shared<PluginManager>(std::make_shared<PluginRepository>(std::move(storage), assets, "en"),
                                              "0.17.5", std::make_shared<PluginChainExecutor>(std::move(runner)));
  }
  ~AppPlugins() {
    // The box and the encryption switch are shared by the whole process; resetting them keeps this
    // key pair from leaking into the next test.
    shell::UnsafeBox::configure();
    shell::setSensitiveEncryptEnabled(false);
  }

  // Returns a reference into the caller's list, so the list must be a named variable that outlives
  // it; a temporary would leave it dangling. A missing plugin throws, which fails the test with
  // the id in the message.
  const PluginDetail& installed(const std::vector<PluginDetail>& details, const std::string& id) {
    const auto it =
        std::find_if(details.begin(), details.end(), [&](const PluginDetail& d) { return d.plugin.id == id; });
    if (it == details.end()) throw std::runtime_error(id + " is not installed");
    return *it;
  }

  std::shared_ptr<network::UpdatableAssets> assets = std::make_shared<network::UpdatableAssets>();
  std::shared_ptr<PluginManager> manager;
};

// A store of its own for the tests without the core.
struct StoreRig {
  // Runs after all members are built, so the host channel is not yet installed while the plugins
  // are being constructed. The members depend on each other in declaration order: messenger, host,
  // storage, plugins.
  StoreRig() { storage->installHostChannel(); }
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::shared_ptr<state::SecureStorage> storage = std::make_shared<state::SecureStorage>(messenger);
  AppPlugins plugins{storage};
};

// Lets a test call a coroutine like a plain function, with a failure surfacing as an exception.
// The task is moved because it can't be copied.
template <class T>
T wait(QCoro::Task<T> task) {
  return config::test::waitOrThrow(std::move(task));
}

TEST(OfficialPlugins, TheBuildSealsTheSourcesAndItsManifestListsThem) {
  StoreRig rig;
  const std::vector<Plugin> plugins = wait(rig.plugins.manager->repository()->loadOfficialPlugins());
  std::vector<std::string> ids;
  for (const Plugin& p : plugins) ids.push_back(p.id);
  // An assertion rather than an expectation, since the lines below index both entries.
  ASSERT_EQ(ids, (std::vector<std::string>{"dns-optimize", kRuleGroupsId}));  // folder order
  // Equality with the file on disk proves the whole round trip: sealed by the build, listed, found
  // and opened again without a changed byte.
  EXPECT_EQ(plugins[0].script, source("dns-optimize/dns_optimize.js"));
  EXPECT_EQ(plugins[1].script, source("user-extra-rules/user_extra_rules.js"));
  for (const Plugin& p : plugins) {
    EXPECT_TRUE(p.isPreinstalled) << p.id;
    EXPECT_FALSE(p.isRequired) << p.id;
    EXPECT_TRUE(p.isCompatibleWith("0.17.5")) << p.id;
  }
  ASSERT_EQ(plugins[0].tags.size(), 1u);
  EXPECT_EQ(plugins[0].tags[0], "dns");
  ASSERT_EQ(plugins[1].tags.size(), 1u);
  EXPECT_EQ(plugins[1].tags[0], "rules");
  EXPECT_EQ(plugins[1].configSchema->fields[0].type, PluginConfigFieldType::userExtraRulesPluginInput);

  const auto bundle = rig.plugins.assets->bundle();
  EXPECT_EQ(EncryptedAssetLoader(bundle).loadString(QString::fromLatin1(kHelperScriptAsset)),
            source("js_engine_helpers.js"));
  // A managed bundle serves only what the built-in manifest names.
  const Json manifest = Json::parse(
      EncryptedAssetLoader(bundle).loadString(QStringLiteral("assets/asset_update/manifest.json.enc")));
  // Gathered into a set so each asset key can be looked up by itself; further entries in the
  // manifest do no harm.
  std::set<std::string> listed;
  for (const Json& file : manifest["files"]) listed.insert(file["path"].get<std::string>());
  for (const char* key : {"assets/data/js_engine_helpers.js.enc", "assets/plugins/dns-optimize/manifest.json.enc",
                          "assets/plugins/dns-optimize/dns_optimize.js.enc",
                          "assets/plugins/user-extra-rules/manifest.json.enc",
                          "assets/plugins/user-extra-rules/user_extra_rules.js.enc"})
    EXPECT_TRUE(listed.count(key)) << key;
}

// What the DNS plugin's script writes and what the apply run reads back from
// the plugin's settings (resolveDnsPluginListen) must be the same address, or
// a moved listener is never stored.
TEST(OfficialPlugins, ScriptAndManifestAgreeOnTheListen) {
  StoreRig rig;
  const std::vector<PluginDetail> details = wait(rig.plugins.manager->getInstalledPlugins());
  const PluginDetail dns = rig.plugins.installed(details, kDnsPluginId);
  // With nothing stored, the address comes from the default in the plugin's manifest.
  EXPECT_EQ(resolveDnsPluginListen(dns, {}), "0.0.0.0:1053");
  // Unset, empty, a real address, blank, a number and null. The test does not say which address
  // each one gives, only that script and resolver agree on it.
  const Json rows[] = {Json::object(),
                       {{"listen", ""}},
                       {{"listen", "127.0.0.1:5353"}},
                       {{"listen", " "}},
                       {{"listen", 53}},
                       {{"listen", nullptr}}};
  for (const Json& settings : rows) {
    wait(rig.plugins.manager->updatePluginConfig(kDnsPluginId, settingsOf(settings)));
    // The profile brings a listen address of its own, port 53. With empty settings the resolver
    // answers port 1053, so a script that left the profile's value in place would be caught.
    const Json profile = {{"dns", {{"enable", true}, {"listen", "0.0.0.0:53"}}}, {"rules", {"MATCH,DIRECT"}}};
    const PluginChainResult result = wait(rig.plugins.manager->applyPlugins(profile));
    ASSERT_TRUE(result.success) << settings.dump();
    // Both official plugins count as applied, even though no rule groups are configured here.
    EXPECT_EQ(result.appliedCount, 2) << settings.dump();
    // Read again after the run, so the comparison uses the settings as stored and not the list
    // fetched at the start.
    const std::vector<PluginDetail> now = wait(rig.plugins.manager->getInstalledPlugins());
    const PluginDetail& stored = rig.plugins.installed(now, kDnsPluginId);
    EXPECT_EQ(std::optional<std::string>(result.config["dns"]["listen"].get<std::string>()),
              resolveDnsPluginListen(stored, stored.installed->config))
        << settings.dump();
    EXPECT_EQ(result.config["dns"]["enable"], true) << "the rest of the block stays";
  }
}

TEST(OfficialPlugins, RuleGroupsFromTheirDefaultLeaveTheProfileAsItIs) {
  StoreRig rig;
  const std::vector<PluginDetail> details = wait(rig.plugins.manager->getInstalledPlugins());
  const PluginDetail rules = rig.plugins.installed(details, kRuleGroupsId);
  const Json defaultValue = rules.plugin.configSchema->fields[0].defaultValue->json();
  EXPECT_EQ(defaultValue, Json({{"groups", Json::array()}}));
  const Json profile = {{"proxy-groups", {{{"name", "PROXY"}, {"type", "select"}, {"proxies", {"DIRECT"}}}}},
                        {"rules", {"MATCH,PROXY"}}};
  // Nothing stored and the default stored explicitly are two different states of the settings, and
  // both must leave the profile alone.
  for (const Json& settings : {Json::object(), Json{{kRuleGroupsField, defaultValue}}}) {
    wait(rig.plugins.manager->updatePluginConfig(kRuleGroupsId, settingsOf(settings)));
    const PluginChainResult result = wait(rig.plugins.manager->applyPlugins(profile));
    ASSERT_TRUE(result.success);
    // Only the two sections this plugin works on are compared, because the DNS plugin runs in the
    // same chain and writes a listen address into the result.
    EXPECT_EQ(result.config["proxy-groups"], profile["proxy-groups"]) << settings.dump();
    EXPECT_EQ(result.config["rules"], profile["rules"]) << settings.dump();
  }
}

// Has no dns block, so a listen address in the pushed configuration cannot have come from the
// profile.
std::string smallProfile() {
  return "proxies:\n"
         "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
         "proxy-groups:\n"
         "  - {name: PROXY, type: select, proxies: [hk-1, DIRECT]}\n"
         "rules:\n"
         "  - MATCH,PROXY\n";
}

// The pushed configuration of the last setupConfig the core read.
core::Json pushed(const ApplyRig& rig) {
  // The configuration travels as JSON text inside the call's data, hence the second parse. Without
  // a push, or without the "config" key, the result is a null value.
  const core::Json data = rig.lastData("setupConfig");
  return data.is_object() ? core::Json::parse(data.value("config", "null")) : core::Json();
}

// The DNS plugin points the listener at a port something else holds: the run
// moves it, stores the moved address into the plugin, and the next run's
// script uses the stored address with nothing more to store.
TEST(OfficialPluginsApply, AHeldListenPortIsMovedStoredAndUsedNextRun) {
  ApplyRig rig;
  rig.startCore();
  // Built over the rig's own secure storage, so the apply run and the test's checks see the same
  // stored plugins.
  AppPlugins plugins(rig.container->read(state::secureStorageProvider));
  rig.pluginService = plugins.manager;
  const int configured = freePortRun(1);
  // Held until the test ends, so the port is still taken in the second run. Only the stored, moved
  // address can then pass without another move.
  HeldPort taken(configured);
  ASSERT_TRUE(taken.held());
  // The first pass installs the preinstalled plugins; before it, a fresh store has no DNS plugin
  // whose settings could be updated.
  wait(plugins.manager->getInstalledPlugins());
  wait(plugins.manager->updatePluginConfig(kDnsPluginId, settingsOf({{"listen", local(configured)}})));
  rig.subscriptions->stored = FakeSubscriptionService::withContent(smallProfile());

  ASSERT_TRUE(rig.await(rig.service->applyConfig({}), std::chrono::seconds(30)));
  const std::string moved = pushed(rig)["dns"].value("listen", "");
  EXPECT_NE(moved, local(configured));
  EXPECT_FALSE(moved.empty());
  // The moved address has to agree in four places: the push, the service's last applied value, the
  // log and the plugin's stored settings.
  EXPECT_EQ(rig.service->lastAppliedDnsListen(), moved);
  EXPECT_EQ(loggedCount("[INFO] [PORT] dns.listen persisted to plugin config: " + moved), 1u);
  const std::vector<PluginDetail> after = wait(plugins.manager->getInstalledPlugins());
  const PluginDetail& dns = plugins.installed(after, kDnsPluginId);
  EXPECT_EQ(resolveDnsPluginListen(dns, dns.installed->config), moved);

  // Emptied so that the "persisted" count below covers the second run alone.
  shell::viewerLogBuffer().clear();
  // The baseline for the second run, which must not add a write of the installed list.
  const std::size_t writes = rig.writesTo(kInstalledPluginsKey).size();
  ASSERT_TRUE(rig.await(rig.service->applyConfig({}), std::chrono::seconds(30)));
  EXPECT_EQ(pushed(rig)["dns"].value("listen", ""), moved) << "the script read the stored address";
  EXPECT_EQ(loggedCount("dns.listen persisted"), 0u);
  EXPECT_EQ(rig.writesTo(kInstalledPluginsKey).size(), writes) << "nothing more to store";
}

// Both official plugins over a large provider's profile: the core takes the
// pushed configuration with the user's groups and rules in front.
TEST(OfficialPluginsApply, BothRunOnALargeProfileAndTheCoreTakesThePush) {
  ApplyRig rig({}, std::chrono::seconds(60));
  rig.startCore();
  AppPlugins plugins(rig.container->read(state::secureStorageProvider));
  rig.pluginService = plugins.manager;
  // Nothing holds this port, so the address is expected in the push exactly as configured.
  const int listen = freePortRun(1);
  wait(plugins.manager->getInstalledPlugins());
  wait(plugins.manager->updatePluginConfig(kDnsPluginId, settingsOf({{"listen", local(listen)}})));
  Json groups = Json::array();
  for (int g = 0; g < 3; ++g) {
    Json rules = Json::array();
    // Numbers run on across the groups: group 1 starts at 1 * 20 + 0 = 20 and group 2 ends at 2 *
    // 20 + 19 = 59, which makes each rule's place in the flat list predictable.
    for (int r = 0; r < 20; ++r) rules.push_back("DOMAIN-SUFFIX,user" + std::to_string(g * 20 + r) + ".example");
    groups.push_back({{"id", std::to_string(g)}, {"name", "Mine " + std::to_string(g)}, {"rules", rules}});
  }
  wait(plugins.manager->updatePluginConfig(kRuleGroupsId, settingsOf({{kRuleGroupsField, {{"groups", groups}}}})));
  rig.subscriptions->stored = FakeSubscriptionService::withContent(qirvo::test::largeProfileYaml());

  ASSERT_TRUE(rig.await(rig.service->applyConfig({}), std::chrono::seconds(90)));
  EXPECT_EQ(rig.sent("setupConfig"), 1);
  const core::Json config = pushed(rig);
  ASSERT_TRUE(config.is_object());
  EXPECT_EQ(config["dns"].value("listen", ""), local(listen));
  EXPECT_EQ(config["proxies"].size(), 5000u);
  std::vector<std::string> rules;
  // A rule that is not a text is dumped instead of throwing, so it would appear in the list and
  // not abort the test.
  for (const core::Json& r : config["rules"]) rules.push_back(r.is_string() ? r.get<std::string>() : r.dump());
  // Searched for instead of expected at index 0, so rules placed ahead of the user's do not
  // matter. The script has appended the group's name as the rule's target.
  const auto first = std::find(rules.begin(), rules.end(), "DOMAIN-SUFFIX,user0.example,Mine 0");
  ASSERT_NE(first, rules.end());
  // Sixty user rules plus the first of the profile; with fewer, the reads at first[59] and
  // first[60] would run past the end.
  ASSERT_GE(rules.end() - first, 61);
  EXPECT_EQ(first[20], "DOMAIN-SUFFIX,user20.example,Mine 1");
  EXPECT_EQ(first[59], "DOMAIN-SUFFIX,user59.example,Mine 2");
  EXPECT_EQ(first[60], "DOMAIN-SUFFIX,site0.example,PROXY") << "the profile's rules follow";
  EXPECT_EQ(rules.back(), "MATCH,PROXY");
  std::vector<std::string> names;
  for (const core::Json& g : config["proxy-groups"]) names.push_back(g.value("name", ""));
  for (const char* name : {"PROXY", "AUTO", "Mine 0", "Mine 1", "Mine 2"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(loggedCount("个插件"), 1u);
  EXPECT_EQ(loggedCount("applied successfully"), 4u) << "two plugins, two phases each";
}

// The DNS settings end to end: a new "listen" typed into the DNS plugin's
// editor, saved through the settings entry's save, reaches the core with the
// next configuration push, though nothing else watches the plugin actions.
TEST(OfficialPluginsApply, ANewListenFromTheDnsSettingsReachesTheCore) {
  // The override must be handed to the rig's constructor, before the rig's service exists. The
  // outer pointer is a slot both sides share: the provider reads it when it is built, and it is
  // filled right after the rig, before anything here can trigger a save.
  auto apply = std::make_shared<std::shared_ptr<config::ConfigApplyService>>();
  ApplyRig rig({core::coreControlServicesProvider.overrideWith([apply](state::Ref&) {
                  auto services = std::make_shared<core::CoreControlServices>();
                  services->configApply = *apply;
                  return std::shared_ptr<const core::CoreControlServices>(services);
                }),
                state::isMobileViewProvider.overrideWithValue(false)});
  *apply = rig.service;
  rig.startCore();
  AppPlugins plugins(rig.container->read(state::secureStorageProvider));
  rig.pluginService = plugins.manager;
  rig.subscriptions->stored = FakeSubscriptionService::withContent(smallProfile());
  const std::optional<PluginDetail> dns = findDnsPlugin(wait(plugins.manager->getInstalledPlugins()));
  ASSERT_TRUE(dns) << "the DNS plugin comes preinstalled";
  // A first run gives the baseline: the address in use before the edit and the number of pushes so
  // far.
  ASSERT_TRUE(rig.await(rig.service->applyConfig({}), std::chrono::seconds(30)));
  const std::string before = pushed(rig)["dns"].value("listen", "");
  const int pushes = rig.sent("setupConfig");

  const std::string listen = local(freePortRun(1));
  // If the new address equalled the old one, the checks at the end would pass without the edit
  // having had an effect.
  ASSERT_NE(listen, before);
  PluginConfigEditorModel editor(*dns, installedViewSave(*rig.container, kDnsPluginId));
  editor.attach(*rig.container);
  // The text field's change as the editor makes it, awaited to its reload.
  ConfigMap map = editor.working();
  // The map is not changed in place: with() returns the edited map, which has to be assigned back.
  map = map.with("listen", OpenJson(listen));
  rig.await(editor.saveConfig(map), std::chrono::seconds(30));
  // The apply run started by the save is not something the test can await, so it polls until the
  // push count rises above the baseline.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return rig.sent("setupConfig") > pushes; }, std::chrono::seconds(30)))
      << "the save's silent run pushed a configuration";
  EXPECT_EQ(pushed(rig)["dns"].value("listen", ""), listen);
  // The same address must also be in the store, or the next start would fall back to the earlier
  // one.
  const std::vector<PluginDetail> after = wait(plugins.manager->getInstalledPlugins());
  const PluginDetail& stored = plugins.installed(after, kDnsPluginId);
  EXPECT_EQ(resolveDnsPluginListen(stored, stored.installed->config), listen);
}

}  // namespace
}  // namespace qirvo::plugins
