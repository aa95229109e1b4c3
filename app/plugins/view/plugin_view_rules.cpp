/*
 * Derives labels, flags and dialog actions from a plugin, its installed record and the app
 * version, keeping no state between calls. The compatibility message is the base:
 * installedEntryFlags takes "no message" as compatible, and its flags decide what
 * tvInstalledDialogActions offers. The marketplace functions take plain booleans instead, so their
 * caller works out the state first. In both dialog lists exactly one action has autofocus, and a
 * change to the conditions must keep that.
 */
#include "app/plugins/view/plugin_view_rules.h"

#include <algorithm>

#include "app/l10n/messages.h"

namespace qirvo::plugins {

namespace {

bool isRuleGroupsField(const PluginConfigField& f) { return f.type == PluginConfigFieldType::userExtraRulesPluginInput; }

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  // Text of white space alone ends here; substr would throw with npos as its start.
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

}  // namespace

QString pluginTagLabel(const std::string& tag) {
  const l10n::Messages m;
  // "DNS" is the same word in every language.
  if (tag == "dns") return QStringLiteral("DNS");
  if (tag == "common") return m.pluginTagCommon();
  if (tag == "games") return m.pluginTagGames();
  if (tag == "study") return m.pluginTagStudy();
  if (tag == "proxy-group") return m.pluginTagProxyGroup();
  if (tag == "rules") return m.pluginTagRules();
  if (tag == "streaming") return m.pluginTagStreaming();
  if (tag == "gaming") return m.pluginTagGaming();
  if (tag == "adblock") return m.pluginTagAdblock();
  if (tag == "privacy") return m.pluginTagPrivacy();
  // An unknown tag is shown as its own text, so a new tag needs no change here to be readable.
  return QString::fromStdString(tag);
}

PluginTagIcon pluginTagIcon(const std::string& tag) {
  if (tag == "dns") return {0xEFD4};
  if (tag == "common") return {0xEF37};
  // These two tags share an icon, although pluginTagLabel gives each its own label.
  if (tag == "games" || tag == "gaming") return {0xF3CA};
  if (tag == "study") return {0xF33C};
  if (tag == "proxy-group") return {0xEE36};
  if (tag == "rules") return {0xF32B};
  if (tag == "streaming") return {0xF16F};
  if (tag == "adblock") return {0xEED1};
  if (tag == "privacy") return {0xF34C};
  // The fallback for unknown tags is the one icon here that is mirrored in right-to-left layouts.
  return {0xF14D, true};
}

std::optional<QString> pluginCompatibilityMessage(const Plugin& plugin, const std::string& appVersion) {
  if (plugin.isCompatibleWith(appVersion)) return std::nullopt;
  const std::string minimum = trimmed(plugin.minAppVersion.value_or(std::string()));
  // Without a minimum there is no version to name. The plugin then counts as compatible in
  // installedEntryFlags, even though isCompatibleWith said no.
  if (minimum.empty()) return std::nullopt;
  return l10n::Messages().pluginRequiresAppVersion(QString::fromStdString(minimum));
}

bool pluginHasRuleGroupsField(const Plugin& plugin) {
  if (!plugin.configSchema) return false;
  const auto& fields = plugin.configSchema->fields;
  return std::any_of(fields.begin(), fields.end(), isRuleGroupsField);
}

// A schema with an empty field list counts as having no settings.
bool pluginHasConfigFields(const Plugin& plugin) { return plugin.configSchema && !plugin.configSchema->fields.empty(); }

std::vector<PluginConfigField> pluginTvConfigFields(const Plugin& plugin) {
  std::vector<PluginConfigField> out;
  if (!plugin.configSchema) return out;
  for (const auto& f : plugin.configSchema->fields)
    if (!isRuleGroupsField(f)) out.push_back(f);
  return out;
}

InstalledEntryFlags installedEntryFlags(const PluginDetail& detail, const std::string& appVersion, bool tv) {
  InstalledEntryFlags f;
  f.compatible = !pluginCompatibilityMessage(detail.plugin, appVersion).has_value();
  // A plugin without an installed record counts as not enabled.
  f.enabled = detail.installed && detail.installed->enabled;
  f.required = detail.plugin.isRequired;
  // An enabled but incompatible plugin keeps its enabled flag and is only shown as not active.
  f.active = f.enabled && f.compatible;
  // Being required blocks the toggle alone; a required plugin can still be configured.
  f.mayToggle = !f.required && f.compatible;
  // A plugin whose fields are all rule groups has settings elsewhere but none on TV, so the TV
  // dialog offers no configure action for it.
  f.hasSettings = tv ? !pluginTvConfigFields(detail.plugin).empty() : pluginHasConfigFields(detail.plugin);
  f.mayConfigure = f.hasSettings && f.compatible;
  return f;
}

MarketplaceButtonState marketplaceButton(bool busy, bool installed, bool required, bool compatible) {
  // The order of the tests is the precedence: busy hides every other state, and required counts
  // only once the plugin is installed. Compatibility limits installing alone, so an incompatible
  // plugin can still be uninstalled.
  if (busy) return {MarketplaceButton::busyRing, false};
  if (!installed) return {MarketplaceButton::install, compatible};
  if (!required) return {MarketplaceButton::uninstall, true};
  return {MarketplaceButton::preinstalled, false};
}

std::vector<TvDialogAction> tvMarketplaceDialogActions(bool installed, bool required, bool compatible) {
  using Role = state::DialogActionRole;
  const l10n::Messages m;
  std::vector<TvDialogAction> out{{TvDialogCommand::cancel, m.cancel(), Role::cancel, false, true}};
  // The three conditions exclude each other, so the dialog has cancel and one more action.
  if (installed && !required) out.push_back({TvDialogCommand::uninstall, m.pluginUninstall(), Role::destructive, true, true});
  if (!installed) out.push_back({TvDialogCommand::install, m.pluginInstall(), Role::primary, true, compatible});
  if (installed && required)
    out.push_back({TvDialogCommand::preinstalled, m.pluginPreinstalled(), Role::secondary, true, false});
  return out;
}

std::vector<TvDialogAction> tvInstalledDialogActions(const InstalledEntryFlags& flags) {
  using Role = state::DialogActionRole;
  const l10n::Messages m;
  // Focus goes to the last action in the list: configure when it is offered, else toggle, else
  // cancel.
  std::vector<TvDialogAction> out{
      {TvDialogCommand::cancel, m.cancel(), Role::cancel, !flags.mayToggle && !flags.mayConfigure, true}};
  // mayToggle implies compatible, so active equals enabled here and the label matches the stored
  // switch.
  if (flags.mayToggle)
    out.push_back({TvDialogCommand::toggle, flags.active ? m.pluginDisable() : m.pluginEnable(), Role::secondary,
                   !flags.mayConfigure, true});
  if (flags.mayConfigure) out.push_back({TvDialogCommand::configure, m.pluginConfigure(), Role::primary, true, true});
  return out;
}

QString pluginVersionLine(const Plugin& plugin) {
  return QStringLiteral("v") + QString::fromStdString(plugin.version) + QStringLiteral(" · ") +
         QString::fromStdString(plugin.author);
}

}  // namespace qirvo::plugins
