/*
 * Checks the plugin view rules by direct calls, with no window or QML scene. Small plugins are
 * built in memory, passed to functions that decide labels, flags, buttons and dialog actions, and
 * the results are compared with fixed expectations or with tables of rows. The loaded language is
 * the one state the tests share, since labels and messages are compared as English text.
 */
#include <gtest/gtest.h>

#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/plugins/view/plugin_view_rules.h"
#include "tests/app/plugins/views/views_rig.h"

namespace qirvo::plugins {
namespace {

using test::installedEntry;
using test::plugin;

// The key doubles as the label, and members not set here keep their defaults.
PluginConfigField fieldOf(const std::string& key, PluginConfigFieldType type) {
  PluginConfigField f;
  f.key = key;
  f.type = type;
  f.label = key;
  return f;
}

// The plugin is taken by value, so the caller's copy stays as it was. An empty vector still
// assigns a schema, one without fields, which the emptySchema case relies on.
Plugin withFields(Plugin p, std::vector<PluginConfigField> fields) {
  p.configSchema = PluginConfigSchema{List<PluginConfigField>(std::move(fields))};
  return p;
}

TEST(PluginViewRulesTest, TagLabelsAndIcons) {
  l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
  EXPECT_EQ(pluginTagIcon("games"), pluginTagIcon("gaming"));
  EXPECT_EQ(pluginTagIcon("games").codePoint, 0xF3CA);
  // The two tags share an icon but not a label, so a label can't be derived from the icon.
  EXPECT_NE(pluginTagLabel("games"), pluginTagLabel("gaming"));
  EXPECT_EQ(pluginTagLabel("adblock"), "Ad Block");
  EXPECT_EQ(pluginTagLabel("proxy-group"), "Proxy Group");
  // Matched exactly: another case or spelling is an unknown tag, shown as written.
  EXPECT_EQ(pluginTagLabel("Games"), "Games");
  EXPECT_EQ(pluginTagLabel("proxy_group"), "proxy_group");
  EXPECT_EQ(pluginTagIcon("proxy_group"), (PluginTagIcon{0xF14D, true}));
  EXPECT_FALSE(pluginTagIcon("dns").mirrored);

  l10n::Messages::load(l10n::Locale(QStringLiteral("ja")));
  // This label reads the same in both languages, so it is the next check that shows the language
  // really changed.
  EXPECT_EQ(pluginTagLabel("dns"), "DNS");
  EXPECT_NE(pluginTagLabel("common"), "Common");
  // The loaded language outlives this test. English is put back because other tests here compare
  // English text without loading it themselves.
  l10n::Messages::load(l10n::Locale(QStringLiteral("en")));
}

TEST(PluginViewRulesTest, CompatibilityMessage) {
  struct Row {
    std::optional<std::string> minimum;
    std::optional<QString> message;
  };
  // The app version is 0.17.5 for each row. A missing, empty or blank minimum asks for nothing,
  // and an equal version is enough, while 0.17.6 is already too new. The message shows the minimum
  // without its surrounding spaces: " 9.0 " becomes 9.0.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0.17.5", std::nullopt},
      {" 9.0 ", QStringLiteral("Requires app version 9.0 or later")},
      {"0.17.6", QStringLiteral("Requires app version 0.17.6 or later")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minimum.value_or("(none)"));
    Plugin p = plugin("p");
    p.minAppVersion = row.minimum;
    EXPECT_EQ(pluginCompatibilityMessage(p, "0.17.5"), row.message);
  }
}

TEST(PluginViewRulesTest, SettingsOfAPlugin) {
  const Plugin rulesOnly = withFields(plugin("r"), {fieldOf("g", PluginConfigFieldType::userExtraRulesPluginInput)});
  const Plugin mixed = withFields(plugin("m"), {fieldOf("g", PluginConfigFieldType::userExtraRulesPluginInput),
                                                fieldOf("on", PluginConfigFieldType::boolean)});
  const Plugin emptySchema = withFields(plugin("e"), {});
  EXPECT_TRUE(pluginHasRuleGroupsField(rulesOnly));
  EXPECT_TRUE(pluginHasConfigFields(rulesOnly));
  EXPECT_TRUE(pluginTvConfigFields(rulesOnly).empty());
  // This has to be an ASSERT, because the next line indexes the first element. The rule-groups
  // field is left out, so one of the two fields remains.
  ASSERT_EQ(pluginTvConfigFields(mixed).size(), 1u);
  EXPECT_EQ(pluginTvConfigFields(mixed)[0].key, "on");
  EXPECT_FALSE(pluginHasConfigFields(emptySchema));
  EXPECT_FALSE(pluginHasRuleGroupsField(plugin("none")));

  // A rule-groups-only plugin has settings on the page, none on TV.
  EXPECT_TRUE(installedEntryFlags(installedEntry(rulesOnly), "0.17.5", false).mayConfigure);
  // Only the last argument, which selects the TV form, differs from the call above.
  EXPECT_FALSE(installedEntryFlags(installedEntry(rulesOnly), "0.17.5", true).hasSettings);
}

TEST(PluginViewRulesTest, EntryFlags) {
  Plugin newer = plugin("n");
  newer.minAppVersion = "9.0";
  Plugin required = plugin("q");
  required.isRequired = true;
  const InstalledEntryFlags incompatible = installedEntryFlags(installedEntry(newer, true), "0.17.5", false);
  EXPECT_TRUE(incompatible.enabled);
  EXPECT_FALSE(incompatible.active);  // dimmed although its record is enabled
  EXPECT_FALSE(incompatible.mayToggle);
  // Compatible with the app, so it is the required flag alone that blocks the toggle here.
  const InstalledEntryFlags req = installedEntryFlags(installedEntry(required, false), "0.17.5", false);
  EXPECT_FALSE(req.active);
  EXPECT_FALSE(req.mayToggle);
  const InstalledEntryFlags plain = installedEntryFlags(installedEntry(plugin("p"), true), "0.17.5", false);
  EXPECT_TRUE(plain.active);
  EXPECT_TRUE(plain.mayToggle);
  EXPECT_FALSE(plain.mayConfigure);
}

TEST(PluginViewRulesTest, MarketplaceButtonTable) {
  struct Row {
    bool busy, installed, required, compatible;
    MarketplaceButtonState shown;
  };
  using B = MarketplaceButton;
  // Busy wins over everything else. Incompatibility disables Install but not Uninstall, so a
  // plugin that no longer fits can still be removed. Required matters only once the plugin is
  // installed: it then shows as preinstalled, disabled.
  const std::vector<Row> rows = {
      {true, false, false, true, {B::busyRing, false}},   {true, true, true, true, {B::busyRing, false}},
      {false, false, false, true, {B::install, true}},    {false, false, true, true, {B::install, true}},
      {false, false, false, false, {B::install, false}},  {false, true, false, true, {B::uninstall, true}},
      {false, true, false, false, {B::uninstall, true}},  {false, true, true, true, {B::preinstalled, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.busy << r.installed << r.required << r.compatible);
    EXPECT_EQ(marketplaceButton(r.busy, r.installed, r.required, r.compatible), r.shown);
  }
}

// Turns each action into its command number, followed by "*" for autofocus and "-" for disabled,
// so a focused but disabled command 1 reads "1*-". Comparing the lists then checks order, focus
// and enabled state together.
std::vector<std::string> commands(const std::vector<TvDialogAction>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions)
    out.push_back(std::to_string(int(a.command)) + (a.autofocus ? "*" : "") + (a.enabled ? "" : "-"));
  return out;
}

TEST(PluginViewRulesTest, TvDialogActionTables) {
  using C = TvDialogCommand;
  // Builds the expected text in the same encoding as commands(), so the two have to change
  // together.
  const auto s = [](C c, bool focus, bool enabled = true) {
    return std::to_string(int(c)) + (focus ? "*" : "") + (enabled ? "" : "-");
  };
  EXPECT_EQ(commands(tvMarketplaceDialogActions(false, false, true)),
            (std::vector<std::string>{s(C::cancel, false), s(C::install, true)}));
  // An incompatible plugin keeps its Install action in the list, disabled, and the action still
  // carries the autofocus.
  EXPECT_EQ(commands(tvMarketplaceDialogActions(false, false, false)),
            (std::vector<std::string>{s(C::cancel, false), s(C::install, true, false)}));
  EXPECT_EQ(commands(tvMarketplaceDialogActions(true, false, true)),
            (std::vector<std::string>{s(C::cancel, false), s(C::uninstall, true)}));
  EXPECT_EQ(commands(tvMarketplaceDialogActions(true, true, true)),
            (std::vector<std::string>{s(C::cancel, false), s(C::preinstalled, true, false)}));

  InstalledEntryFlags f;
  f.required = true;  // a required plugin without other settings: only Cancel, focused
  EXPECT_EQ(commands(tvInstalledDialogActions(f)), (std::vector<std::string>{s(C::cancel, true)}));
  // Starts again from default flags, so that required from the case above doesn't carry over.
  f = {};
  f.mayToggle = true;
  f.active = true;
  EXPECT_EQ(commands(tvInstalledDialogActions(f)), (std::vector<std::string>{s(C::cancel, false), s(C::toggle, true)}));
  EXPECT_EQ(tvInstalledDialogActions(f)[1].label, "Disable");
  f.mayConfigure = true;
  // The autofocus moves to the last action: once Configure is there, Toggle loses it.
  EXPECT_EQ(commands(tvInstalledDialogActions(f)),
            (std::vector<std::string>{s(C::cancel, false), s(C::toggle, false), s(C::configure, true)}));
}

}  // namespace
}  // namespace qirvo::plugins
