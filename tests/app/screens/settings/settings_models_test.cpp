// The settings pages over a real settings store: what each row writes, the
// ports editor, the resets, the list editors and the home menu.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/config/config_yaml.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/screens/settings/key_value_list.h"
#include "app/screens/settings/port_settings.h"
#include "app/screens/settings/settings_home.h"
#include "app/screens/settings/settings_rules.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "tests/app/config/generator_test_support.h"
#include "tests/app/screens/settings/settings_rig.h"

namespace qirvo::screens {
namespace {

using test::SettingsRig;

int rowNamed(const ui::ListItemModel& m, const QString& title) {
  for (std::size_t i = 0; i < m.rows().size(); ++i)
    if (m.rows()[i].title == title) return static_cast<int>(i);
  ADD_FAILURE() << "no row " << title.toStdString();
  return -1;
}

std::vector<std::string> titles(const ui::ListItemModel& m) {
  std::vector<std::string> out;
  for (const ui::ListItem& r : m.rows()) out.push_back(r.title.toStdString());
  return out;
}

void setRemote(SettingsRig& rig, bool enabled, const std::string& url,
               const state::UpdateInfo& update = state::UpdateInfo{}) {
  auto store = rig.container->readNotifier(services::remoteConfigStateStoreProvider);
  store->publish(rig.container->read(services::remoteConfigStateStoreProvider).with(&state::RemoteConfigState::assetUpdateEnabled, enabled,
                                     &state::RemoteConfigState::assetUpdateManifestUrl, url,
                                     &state::RemoteConfigState::updateInfo, update));
  rig.flush();
}

TEST(ApplicationSettings, ResourceRowFollowsTheRemoteConfigurationLive) {
  SettingsRig rig;
  auto page = rig.make<ApplicationSettingsModel>();
  EXPECT_EQ(page->rowCount(), 11);
  setRemote(rig, true, "  \t ");
  EXPECT_EQ(page->rowCount(), 11) << "a blank manifest address";
  setRemote(rig, false, "https://assets.test/m.json");
  EXPECT_EQ(page->rowCount(), 11) << "switched off";
  QSignalSpy inserted(page.get(), &QAbstractItemModel::rowsInserted);
  setRemote(rig, true, "https://assets.test/m.json");
  EXPECT_EQ(page->rowCount(), 12);
  EXPECT_EQ(inserted.count(), 1) << "the row is added, the others kept";
  EXPECT_EQ(page->rows().back().key, "resourceUpdate");
  EXPECT_EQ(page->rows()[0].key, "list_item_0_Switch");
}

TEST(ApplicationSettings, ASwitchWritesOverTheRecordOfTheMomentAndTheLevelOnlyWhenItChanges) {
  SettingsRig rig;
  auto page = rig.make<ApplicationSettingsModel>();
  // Another writer changes another field after the rows were built.
  rig.store().setAppSetting(rig.config().appSetting.with(&state::AppSettingProps::autoRun, true));
  rig.flush();
  page->activate(rowNamed(*page, "Auto launch"));
  rig.flush();
  EXPECT_TRUE(rig.config().appSetting.autoLaunch);
  EXPECT_TRUE(rig.config().appSetting.autoRun) << "the other writer's change is kept";
  page->flip(rowNamed(*page, "Minimize on exit"), false);
  rig.flush();
  EXPECT_FALSE(rig.config().appSetting.minimizeOnExit);

  const int level = rowNamed(*page, "Core log level");
  EXPECT_EQ(page->rows()[static_cast<std::size_t>(level)].trailing, "ERROR");
  const state::Config before = rig.config();
  page->activate(level);
  rig.flush();
  ASSERT_EQ(rig.context->dialogs.size(), 1u);
  rig.context->answer(std::nullopt);
  rig.flush();  // dismissed
  page->activate(level);
  rig.flush();
  rig.context->answer(QVariant(3));
  rig.flush();  // ERROR, the shown one
  EXPECT_EQ(rig.config(), before);
  page->activate(level);
  rig.flush();
  rig.context->answer(QVariant(0));
  rig.flush();
  EXPECT_EQ(rig.config().appSetting.coreLogLevel, state::LogLevel::debug);
  EXPECT_EQ(page->rows()[static_cast<std::size_t>(level)].trailing, "DEBUG");
}

TEST(ApplicationSettings, RepairRunsOnlyWhenConfirmedOnAMountedPage) {
  struct Case {
    const char* name;
    std::optional<bool> answer;
    bool closeBeforeAnswer;
    bool closeBeforeResult;
    bool repaired;
    int runs;
    std::vector<QString> messages;
  };
  const QString done = QString::fromUtf8(kRepairDone);
  const std::vector<Case> cases = {
      {"Cancel", false, false, false, true, 0, {}},
      {"dismissed", std::nullopt, false, false, true, 0, {}},
      {"page closed before the answer", true, true, false, true, 0, {}},
      {"confirmed", true, false, false, true, 1, {done}},
      {"the host repaired nothing", true, false, false, false, 1, {}},
      {"page closed while it ran", true, false, true, true, 1, {}},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    auto page = rig.make<ApplicationSettingsModel>();
    page->activate(rowNamed(*page, QString::fromUtf8(kRepairTitle)));
    rig.flush();
    ASSERT_EQ(rig.presenter->dialogs.size(), 1u) << c.name;
    if (c.closeBeforeAnswer) rig.context->isMounted = false;
    rig.presenter->answerDialog(c.answer ? std::optional<QVariant>(*c.answer) : std::nullopt);
  rig.flush();
    EXPECT_EQ(rig.repairs, c.runs) << c.name;
    if (c.runs) {
      EXPECT_EQ(rig.runtimeLoading(), true) << c.name;
      if (c.closeBeforeResult) rig.context->isMounted = false;
      rig.repairAnswers.front().complete(c.repaired);
      rig.flush();
      EXPECT_EQ(rig.runtimeLoading(), false) << c.name;
    }
    EXPECT_EQ(rig.overlay.texts(), c.messages) << c.name;
  }
}

TEST(ApplicationSettings, VersionRowWithoutAnUpdateSaysItIsTheLatest) {
  SettingsRig rig;
  auto page = rig.make<ApplicationSettingsModel>();
  page->activate(rowNamed(*page, "Version"));
  rig.flush();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.overlay.shown.empty(); }, 1000));
  EXPECT_EQ(rig.overlay.texts(), std::vector<QString>{"The current application is already the latest version"});
  EXPECT_TRUE(rig.context->dialogs.empty());
}

TEST(PortSettings, SubmitChecksTheShownFieldsAndWritesAllFive) {
  SettingsRig rig;
  rig.setPatch([](config::ClashConfig p) { return p.withSocksPort(7891); });
  {
    PortSettingsPageModel ports(*rig.container, false);
    EXPECT_EQ(ports.texts(), (QStringList{"7890", "0", "7891", "0", "0"}));
    rig.setPatch([](config::ClashConfig p) { return p.withRedirPort(9999); });
    EXPECT_EQ(ports.texts()[3], "0") << "read once, when the dialog opens";
    ports.setText(PortSettingsPageModel::mixed, " 7891");
    EXPECT_EQ(ports.errors()[0], "Please enter a different port") << "against the hidden socks field";
    ports.setText(PortSettingsPageModel::mixed, "07891");
    EXPECT_EQ(ports.errors()[0], "");
    ports.submit();
    EXPECT_TRUE(ports.closed());
    const config::ClashConfig p = rig.config().clashConfigPatch;
    EXPECT_EQ(std::vector<std::int64_t>({p.mixedPort, p.port, p.socksPort, p.redirPort, p.tproxyPort}),
              (std::vector<std::int64_t>{7891, 0, 7891, 0, 0}))
        << "the hidden four as they stand in their fields";
  }
  {
    PortSettingsPageModel ports(*rig.container, false);
    ports.setText(PortSettingsPageModel::mixed, "0");
    EXPECT_EQ(ports.errors()[0], "Mixed Port must be between 1024 and 49151");
    ports.toggleMore();
    ports.setText(PortSettingsPageModel::tproxy, "0");
    EXPECT_EQ(ports.errors()[4], "");
    ports.setText(PortSettingsPageModel::mixed, "20000");
    ports.setText(PortSettingsPageModel::socks, "99999999999999999999");
    EXPECT_EQ(ports.errors()[2], "Socks Port must be a number");
    ports.submit();
    EXPECT_FALSE(ports.closed());
    EXPECT_EQ(rig.config().clashConfigPatch.mixedPort, 7891);
  }
}

TEST(PortSettings, AnUnreadableHiddenFieldExpandsTheFormWithItsError) {
  SettingsRig rig;
  PortSettingsPageModel ports(*rig.container, false);
  ports.toggleMore();
  ports.setText(PortSettingsPageModel::redir, "x");
  ports.toggleMore();
  EXPECT_EQ(ports.errors()[3], "") << "a hidden field shows nothing";
  const state::Config before = rig.config();
  ports.submit();
  EXPECT_FALSE(ports.closed());
  EXPECT_TRUE(ports.expanded());
  EXPECT_EQ(ports.errors()[3], "Redir Port must be a number");
  EXPECT_EQ(rig.config(), before);
}

TEST(PortSettings, EqualValuesCloseUnwrittenAndResetAsksFirst) {
  SettingsRig rig;
  rig.setPatch([](config::ClashConfig p) { return p.withMixedPort(20000).withPort(20001); });
  {
    PortSettingsPageModel ports(*rig.container, false);
    int published = 0;
    auto sub = rig.container->listen(state::clashConfigPatchProvider, [&](const auto*, const auto&) { ++published; });
    ports.submit();
    EXPECT_TRUE(ports.closed());
    EXPECT_EQ(published, 0);
  }
  PortSettingsPageModel ports(*rig.container, false);
  ports.reset();
  ASSERT_EQ(rig.presenter->confirms.size(), 1u);
  EXPECT_EQ(rig.presenter->confirms.front().message, "Make sure to reset");
  EXPECT_FALSE(rig.presenter->confirms.front().title.has_value()) << "the default title";
  rig.presenter->answerConfirm(false);
  rig.flush();
  EXPECT_FALSE(ports.closed());
  EXPECT_EQ(rig.config().clashConfigPatch.mixedPort, 20000);
  ports.reset();
  rig.presenter->answerConfirm(true);
  rig.flush();
  EXPECT_TRUE(ports.closed());
  EXPECT_EQ(rig.config().clashConfigPatch, config::ClashConfig{});
}

TEST(AdvancedSettings, GeneralRowsWriteWhatTheirDialogsAndSwitchesGive) {
  SettingsRig rig;
  auto page = rig.make<GeneralSettingsModel>();
  EXPECT_EQ(titles(*page), (std::vector<std::string>{"Tcp keep alive interval", "Test url", "Port", "Hosts", "IPv6",
                                                     "AllowLan", "Find process"}));
  EXPECT_EQ(page->rows()[0].subtitle, "30 Seconds");
  for (const char* text : {"-5", "0"}) {
    page->activate(0);
    rig.flush();
    rig.context->answer(QVariant(QString::fromLatin1(text)));
  rig.flush();
    EXPECT_EQ(rig.config().clashConfigPatch.keepAliveInterval, std::stoll(text));
  }
  page->activate(0);
  rig.flush();
  rig.context->answer(std::nullopt);
  rig.flush();
  EXPECT_EQ(rig.config().clashConfigPatch.keepAliveInterval, 0);
  page->activate(1);
  rig.flush();
  rig.context->answer(QVariant(QStringLiteral("ftp://probe.test/x")));
  rig.flush();
  EXPECT_EQ(rig.config().appSetting.testUrl, "ftp://probe.test/x");

  const int find = rowNamed(*page, "Find process");
  page->flip(find, false);
  rig.flush();
  EXPECT_EQ(rig.config().clashConfigPatch.findProcessMode, state::FindProcessMode::off);
  page->activate(find);
  rig.flush();
  EXPECT_EQ(rig.config().clashConfigPatch.findProcessMode, state::FindProcessMode::always);

  rig.setPatch([](config::ClashConfig p) { return p.withMixedPort(20000).withSocksPort(20001); });
  EXPECT_EQ(page->rows()[2].subtitle, "20000") << "the mixed port only";
}

TEST(AdvancedSettings, NetworkTogglesGoThroughTheControllerAndTheStackIsWritten) {
  SettingsRig rig;
  auto system = rig.make<NetworkSettingsModel>();
  auto options = rig.make<NetworkSettingsModel>();
  options->setGroup(1);
  EXPECT_EQ(system->groupTitle(), "System");
  EXPECT_EQ(titles(*options), (std::vector<std::string>{"TUN", "Auto set system DNS", "Stack mode"}));
  options->activate(0);
  rig.flush();
  EXPECT_TRUE(rig.config().clashConfigPatch.tun.enable);
  rig.store().setNetworkProps(rig.config().networkProps.with(&state::NetworkProps::systemProxy, false));
  rig.flush();
  system->flip(0, true);
  rig.flush();
  EXPECT_EQ(rig.actions->calls, (std::vector<std::string>{"tun", "systemProxy"}));
  EXPECT_TRUE(rig.config().networkProps.systemProxy);
  EXPECT_FALSE(rig.config().clashConfigPatch.tun.enable) << "system proxy on leaves TUN off";
  EXPECT_FALSE(options->rows()[0].title.isEmpty());

  options->activate(2);
  rig.flush();
  rig.context->answer(QVariant(0));
  rig.flush();
  EXPECT_EQ(rig.config().clashConfigPatch.tun.stack, state::TunStack::gvisor);
  EXPECT_EQ(rig.config().clashConfigPatch.tun.dnsHijack.toVector(), config::Tun{}.dnsHijack.toVector());
  EXPECT_EQ(options->rows()[2].subtitle, "gvisor");
  options->flip(1, false);
  rig.flush();
  EXPECT_FALSE(rig.config().networkProps.autoSetSystemDns);

  auto advanced = rig.make<AdvancedSettingsModel>();
  advanced->activate(2);
  rig.flush();
  EXPECT_EQ(rig.actions->calls.back(), "dns");
}

TEST(AdvancedSettings, TheRowListsAreMadeOncePerProcess) {
  EXPECT_EQ(&generalSettingsRows(), &generalSettingsRows());
  EXPECT_EQ(generalSettingsRows().size(), 7u);
  EXPECT_EQ(networkSettingsGroups().size(), 2u);
}

TEST(SettingsResets, EachWritesItsDefaultsAfterConfirmAndNothingAtDefaults) {
  SettingsRig rig;
  auto advanced = rig.make<AdvancedSettingsModel>();
  auto barActionOf = [&](int row) {
    const ui::OpenDelegate open = std::get<ui::OpenDelegate>(advanced->rows()[static_cast<std::size_t>(row)].delegate);
    EXPECT_EQ(open.actions.size(), 1u);
    EXPECT_EQ(open.actions[0].tooltip, "Reset");
    return open.actions[0];
  };
  rig.setPatch([](config::ClashConfig p) {
    return p.with(&config::ClashConfig::hosts, records::Map<std::string, std::string>{{"a.test", "1.2.3.4"}},
                  &config::ClashConfig::tun, p.tun.with(&config::Tun::enable, true, &config::Tun::mtu,
                                                        state::TruncatingInt(1400)));
  });
  state::AccessControl access;
  access.enable = true;
  rig.store().setVpnProps(rig.config().vpnProps.with(&state::VpnProps::accessControl, access,
                                                     &state::VpnProps::dnsHijacking, true));
  rig.store().setNetworkProps(rig.config().networkProps.with(
      &state::NetworkProps::systemProxy, false, &state::NetworkProps::bypassDomain, records::List<std::string>{"x"},
      &state::NetworkProps::autoSetSystemDns, false));

  barActionOf(0).onPressed();
  ASSERT_EQ(rig.presenter->confirms.size(), 1u);
  EXPECT_EQ(rig.presenter->confirms.front().title, "Reset");
  rig.presenter->answerConfirm(false);
  rig.flush();
  EXPECT_EQ(rig.config().clashConfigPatch.hosts.size(), 1u) << "Cancel writes nothing";
  barActionOf(0).onPressed();
  rig.presenter->answerConfirm(true);
  rig.flush();
  EXPECT_TRUE(rig.config().clashConfigPatch.hosts.empty());
  EXPECT_TRUE(rig.config().clashConfigPatch.tun.enable) << "General leaves TUN";

  barActionOf(1).onPressed();
  rig.presenter->answerConfirm(true);
  rig.flush();
  const state::Config c = rig.config();
  EXPECT_FALSE(c.clashConfigPatch.tun.enable);
  EXPECT_EQ(c.clashConfigPatch.tun.mtu, 9000);
  EXPECT_TRUE(c.networkProps.systemProxy);
  EXPECT_EQ(c.vpnProps.accessControl, access);
  EXPECT_FALSE(c.vpnProps.dnsHijacking);
  EXPECT_EQ(c.networkProps.bypassDomain.toVector(), std::vector<std::string>{"x"});
  EXPECT_FALSE(c.networkProps.autoSetSystemDns);

  auto system = rig.make<NetworkSettingsModel>();
  const ui::OpenDelegate bypass = std::get<ui::OpenDelegate>(system->rows()[1].delegate);
  ASSERT_EQ(bypass.actions.size(), 1u);
  bypass.actions[0].onPressed();
  rig.presenter->answerConfirm(true);
  rig.flush();
  EXPECT_EQ(rig.config().networkProps.bypassDomain.toVector(), state::defaultBypassDomains().toVector());

  int published = 0;
  auto patchSub = rig.container->listen(state::clashConfigPatchProvider, [&](const auto*, const auto&) { ++published; });
  auto netSub = rig.container->listen(state::networkSettingProvider, [&](const auto*, const auto&) { ++published; });
  auto vpnSub = rig.container->listen(state::vpnSettingProvider, [&](const auto*, const auto&) { ++published; });
  auto appSub = rig.container->listen(state::appSettingProvider, [&](const auto*, const auto&) { ++published; });
  for (int row : {0, 1}) {
    barActionOf(row).onPressed();
    rig.presenter->answerConfirm(true);
  rig.flush();
  }
  bypass.actions[0].onPressed();
  rig.presenter->answerConfirm(true);
  rig.flush();
  EXPECT_EQ(published, 0) << "resets at the defaults publish nothing";
}

KeyValueEntry entry(const std::string& k, const std::string& v = {}) { return {k, v}; }

TEST(ListEditors, HostsAddEditDeleteAndMove) {
  SettingsRig rig;
  KeyValueListModel hosts;
  hosts.attach(*rig.container, rig.context);
  EXPECT_TRUE(hosts.empty());
  auto add = [&](const QString& k, const QString& v) {
    hosts.add();
    ASSERT_EQ(rig.context->dialogs.size(), 1u);
    rig.context->answer(QVariant(QVariantList{k, v}));
  rig.flush();
  };
  add("a", "1");
  add("b", "2");
  add("c", "3");
  EXPECT_FALSE(hosts.empty());
  EXPECT_EQ(hosts.shown().toVector(), (std::vector<KeyValueEntry>{entry("a", "1"), entry("b", "2"), entry("c", "3")}));

  // The dialog of an edit refuses another entry's key and lets the entry keep its own.
  hosts.edit(1);
  ASSERT_EQ(rig.context->dialogs.size(), 1u);
  auto* dialog = qobject_cast<KeyValueDialogModel*>(
      rig.context->dialogs.front().content.properties.value("dialogModel").value<QObject*>());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->keyText(), "b");
  dialog->setKeyText("a");
  EXPECT_EQ(dialog->keyError(), "Current Key already exists");
  dialog->confirm();
  EXPECT_FALSE(dialog->closed());
  dialog->setKeyText("b");
  EXPECT_EQ(dialog->keyError(), "");
  rig.context->answer(QVariant(QVariantList{"z", "9"}));
  rig.flush();
  EXPECT_EQ(hosts.shown().toVector(), (std::vector<KeyValueEntry>{entry("a", "1"), entry("z", "9"), entry("c", "3")}))
      << "a changed key keeps its place";

  hosts.remove(1);
  rig.flush();
  EXPECT_EQ(hosts.shown().toVector(), (std::vector<KeyValueEntry>{entry("a", "1"), entry("c", "3")}));
  hosts.edit(0);
  rig.context->answer(std::nullopt);
  rig.flush();
  EXPECT_EQ(rig.config().clashConfigPatch.hosts.size(), 2u) << "a dismissed dialog writes nothing";
  hosts.remove(0);
  rig.flush();
  hosts.remove(0);
  rig.flush();
  EXPECT_TRUE(hosts.empty());
}

TEST(ListEditors, AHostsMoveIsStoredAndSignalledAsOneMove) {
  SettingsRig rig;
  rig.setPatch([](config::ClashConfig p) {
    return p.with(&config::ClashConfig::hosts,
                  records::Map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}});
  });
  KeyValueListModel hosts;
  hosts.attach(*rig.container, rig.context);
  QSignalSpy moved(hosts.entries(), &QAbstractItemModel::rowsMoved);
  QSignalSpy reset(hosts.entries(), &QAbstractItemModel::modelReset);
  hosts.move(0, 3);
  rig.flush();
  EXPECT_EQ(hosts.shown().toVector(), (std::vector<KeyValueEntry>{entry("b", "2"), entry("c", "3"), entry("a", "1")}));
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(moved.count(), 1);
  std::vector<std::string> stored;
  for (const auto& [k, v] : rig.container->read(state::clashConfigPatchProvider).hosts) stored.push_back(k);
  EXPECT_EQ(stored, (std::vector<std::string>{"b", "c", "a"})) << "the store holds the new order";
}

TEST(ListEditors, EntryDialogChecksFieldsAndKeepsTextsAsTyped) {
  const Field key{"Key", "", [](const std::string& t) -> std::optional<std::string> {
                    if (t == "taken") return "Current Key already exists";
                    return std::nullopt;
                  }};
  KeyValueDialogModel both(QStringLiteral("Hosts"), key, Field{"Value", "", {}});
  EXPECT_EQ(both.keyError(), "") << "nothing shows before the first edit";
  both.confirm();
  EXPECT_FALSE(both.closed());
  EXPECT_EQ(both.keyError(), "Key cannot be empty");
  EXPECT_EQ(both.valueError(), "Value cannot be empty");
  both.setKeyText("taken");
  EXPECT_EQ(both.keyError(), "Current Key already exists");
  both.setKeyText(" a b ");
  both.setValueText(" 1.2.3.4 ");
  QVariant result;
  QObject::connect(&both, &ui::AppDialogModel::closeRequested, [&](const QVariant& v) { result = v; });
  both.confirm();
  EXPECT_EQ(result.toList(), (QVariantList{" a b ", " 1.2.3.4 "})) << "nothing trimmed";

  KeyValueDialogModel single(QStringLiteral("Bypass domain"), std::nullopt, Field{"Value", "x", {}});
  EXPECT_FALSE(single.hasKey());
  QObject::connect(&single, &ui::AppDialogModel::closeRequested, [&](const QVariant& v) { result = v; });
  single.confirm();
  EXPECT_EQ(result, QVariant(QStringLiteral("x")));
}

TEST(ListEditors, BypassTextsAreCheckedAndStoredAsOneEntry) {
  SettingsRig rig;
  KeyValueListModel bypass;
  bypass.setVariant(QStringLiteral("bypass"));
  bypass.attach(*rig.container, rig.context);
  EXPECT_EQ(bypass.shown().size(), 17u);
  auto dialogOf = [&] {
    return qobject_cast<KeyValueDialogModel*>(
        rig.context->dialogs.front().content.properties.value("dialogModel").value<QObject*>());
  };
  bypass.add();
  KeyValueDialogModel* d = dialogOf();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->hasKey());
  d->setValueText("localhost");
  EXPECT_EQ(d->valueError(), "Current Value already exists");
  d->setValueText("x:80");
  EXPECT_EQ(d->valueError(), "Invalid bypass domain. It must not contain a scheme (http://), port, path, or spaces");
  d->setValueText(" a.test;b.test ");
  EXPECT_EQ(d->valueError(), "");
  d->confirm();
  ASSERT_TRUE(d->closed());
  rig.context->answer(QVariant(QStringLiteral(" a.test;b.test ")));
  rig.flush();
  EXPECT_EQ(rig.config().networkProps.bypassDomain.back(), " a.test;b.test ");
  EXPECT_EQ(rig.config().networkProps.bypassDomain.size(), 18u);
  bypass.move(0, 18);
  rig.flush();
  EXPECT_EQ(rig.config().networkProps.bypassDomain.back(), state::defaultBypassDomains()[0]);
}

TEST(ListEditors, AHostKeyWithALineBreakReachesTheCoreAsOneHost) {
  SettingsRig rig;
  KeyValueListModel hosts;
  hosts.attach(*rig.container, rig.context);
  hosts.add();
  rig.context->answer(QVariant(QVariantList{"a\nrules:", "1.2.3.4 # x"}));
  rig.flush();
  hosts.add();
  rig.context->answer(QVariant(QVariantList{"b:c", "5.6.7.8\nmode: global"}));
  rig.flush();

  config::test::GeneratorRig generator;
  const config::GeneratedConfig out =
      generator.runYaml("mode: rule\nrules:\n  - MATCH,DIRECT\n", rig.config().clashConfigPatch);
  // What the core reads: the encoded text, parsed as the core parses it.
  const config::ConfigValue read = config::parseConfigYaml(config::encodeConfig(out.config));
  const config::ConfigValue* hostsBlock = config::findMember(read, "hosts");
  ASSERT_NE(hostsBlock, nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : config::members(*hostsBlock)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a\nrules:", "b:c"}));
  // Blanks separate addresses: "#" is one of them, not a comment.
  EXPECT_EQ((*hostsBlock)["a\nrules:"], (config::ConfigValue{"1.2.3.4", "#", "x"}));
  // Everything but the hosts is what the same profile gives without them.
  config::ConfigValue without = config::parseConfigYaml(config::encodeConfig(
      generator.runYaml("mode: rule\nrules:\n  - MATCH,DIRECT\n", config::ClashConfig{}).config));
  config::ConfigValue with = read;
  with.erase("hosts");
  without.erase("hosts");
  EXPECT_EQ(with, without) << "a key's or a value's line break adds nothing";
}

TEST(SettingsHome, EntriesFollowTheInputs) {
  struct Case {
    const char* name;
    SettingsHomeInputs inputs;
    std::vector<std::string> services;
  };
  const std::vector<Case> cases = {
      {"links off", {.loggedIn = true, .showBuyPlan = true, .showUserPageLinks = false}, {"Other"}},
      {"links on", {.loggedIn = true, .showBuyPlan = true, .showUserPageLinks = true}, {"Buy Plan", "Tickets", "Other"}},
      {"plan off", {.showBuyPlan = false, .showUserPageLinks = true}, {"Tickets", "Other"}},
      {"update", {.hasUpdate = true, .latestVersion = "2.0.0"}, {"New Version Available", "Other"}},
      {"forced update", {.hasUpdate = true, .forceUpdate = true}, {"Other"}},
      {"QR login", {.loggedIn = true, .showQrLogin = true}, {"QR Login", "Other"}},
  };
  for (const Case& c : cases) {
    SettingsRig rig;
    auto services = rig.make<SettingsHomeModel>();
    services->setInputs(c.inputs);
    EXPECT_EQ(titles(*services), c.services) << c.name;
  }
  SettingsRig rig;
  auto services = rig.make<SettingsHomeModel>();
  services->setInputs({.hasUpdate = true, .latestVersion = "2.0.0"});
  EXPECT_EQ(services->rows()[0].subtitle, "Tap to update to version 2.0.0");
  EXPECT_EQ(services->rows()[0].trailing, "Update Now");
  QSignalSpy asked(services.get(), &SettingsHomeBase::actionRequested);
  services->activate(0);
  ASSERT_TRUE(asked.wait(1000));
  EXPECT_EQ(asked[0][0].toString(), "update");
  EXPECT_TRUE(services->rows()[0].trailingIcon.isEmpty()) << "the pill in place of the chevron";
  ASSERT_FALSE(services->rows()[1].trailingIcon.isEmpty());
  services->pressTrailing(1);
  ASSERT_TRUE(asked.wait(1000));
  EXPECT_EQ(asked[1][0].toString(), "other") << "the chevron does what its row does";

  auto settings = rig.make<SettingsHomeModel>();
  settings->setSection(1);
  EXPECT_EQ(titles(*settings),
            (std::vector<std::string>{"Language", "Plugin Marketplace", "Application", "Advanced configuration"}));
  const ui::OpenDelegate application = std::get<ui::OpenDelegate>(settings->rows()[2].delegate);
  EXPECT_TRUE(application.framed);
  EXPECT_EQ(application.title, "Application");
  EXPECT_TRUE(application.actions.empty());
}

TEST(SettingsHome, AnotherLanguageRebuildsTheRowsAndTheHeaders) {
  struct English {
    ~English() { l10n::Messages::load(l10n::Locale(QStringLiteral("en"))); }
  } restore;
  SettingsRig rig;
  auto settings = rig.make<SettingsHomeModel>();
  settings->setSection(1);
  auto tv = rig.make<TvSettingsHomeModel>();
  QSignalSpy header(settings.get(), &SettingsHomeModel::sectionChanged);
  l10n::Messages::load(l10n::Locale(QStringLiteral("ja")));
  rig.flush();
  EXPECT_EQ(titles(*settings), (std::vector<std::string>{"言語", "プラグインマーケット", "アプリケーション", "詳細設定"}));
  EXPECT_EQ(settings->sectionTitle(), "設定");
  EXPECT_EQ(header.count(), 1);
  EXPECT_EQ(tv->entryList().front().title, "言語");
}

TEST(SettingsHome, TvTilesEndWithLogoutWhichIgnoresActivationWhileBusy) {
  SettingsRig rig;
  auto tv = rig.make<TvSettingsHomeModel>();
  auto keys = [&] {
    std::vector<std::string> out;
    for (const MeMenuEntry& e : tv->entryList()) out.push_back(e.key.toStdString());
    return out;
  };
  EXPECT_EQ(keys(), (std::vector<std::string>{"language", "pluginMarketplace", "application", "basicConfig", "other"}));
  tv->setInputs({.loggedIn = true, .showUserPageLinks = true, .loggingOut = true});
  EXPECT_EQ(keys(), (std::vector<std::string>{"tickets", "language", "pluginMarketplace", "application", "basicConfig",
                                              "other", "logout"}));
  QSignalSpy asked(tv.get(), &SettingsHomeBase::actionRequested);
  tv->activateAt(6);
  EXPECT_FALSE(asked.wait(50)) << "busy";
  tv->setLoggingOut(false);
  EXPECT_TRUE(tv->entryList().back().destructive);
  tv->activateAt(6);
  ASSERT_TRUE(asked.wait(1000));
  EXPECT_EQ(asked[0][0].toString(), "logout");
}

}  // namespace
}  // namespace qirvo::screens
