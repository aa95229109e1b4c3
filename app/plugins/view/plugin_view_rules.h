// What the plugin pages derive from one plugin: its tag labels and icons, the
// compatibility message, which settings it has, the flags of an installed
// entry and which button or dialog action each state shows.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/plugins/models/plugin_models.h"
#include "app/state/enums/plugin_enums.h"

namespace qirvo::plugins {

QString pluginTagLabel(const std::string& tag);

struct PluginTagIcon {
  int codePoint = 0;
  bool mirrored = false;  // drawn mirrored in right-to-left layouts
  bool operator==(const PluginTagIcon&) const = default;
};
PluginTagIcon pluginTagIcon(const std::string& tag);

// None when compatible, or when the minimum version is only white space.
std::optional<QString> pluginCompatibilityMessage(const Plugin& plugin, const std::string& appVersion);

bool pluginHasRuleGroupsField(const Plugin& plugin);
bool pluginHasConfigFields(const Plugin& plugin);
// The fields the TV forms show: all but the rule-group fields.
std::vector<PluginConfigField> pluginTvConfigFields(const Plugin& plugin);

// One installed entry as its card and dialogs see it.
struct InstalledEntryFlags {
  bool compatible = false;
  bool enabled = false;
  bool required = false;
  bool active = false;
  bool mayToggle = false;
  bool hasSettings = false;
  bool mayConfigure = false;
};
InstalledEntryFlags installedEntryFlags(const PluginDetail& detail, const std::string& appVersion, bool tv);

// The action button of a marketplace card and of the detail sheet.
enum class MarketplaceButton { busyRing, install, uninstall, preinstalled };
struct MarketplaceButtonState {
  MarketplaceButton kind = MarketplaceButton::install;
  bool enabled = false;
  bool operator==(const MarketplaceButtonState&) const = default;
};
MarketplaceButtonState marketplaceButton(bool busy, bool installed, bool required, bool compatible);

// A dialog action of the TV dialogs, in the order shown.
enum class TvDialogCommand { cancel, uninstall, install, preinstalled, toggle, configure };
struct TvDialogAction {
  TvDialogCommand command = TvDialogCommand::cancel;
  QString label;
  state::DialogActionRole role = state::DialogActionRole::cancel;
  bool autofocus = false;
  bool enabled = true;
  bool operator==(const TvDialogAction&) const = default;
};
std::vector<TvDialogAction> tvMarketplaceDialogActions(bool installed, bool required, bool compatible);
std::vector<TvDialogAction> tvInstalledDialogActions(const InstalledEntryFlags& flags);

// "v" + version + " · " + author.
QString pluginVersionLine(const Plugin& plugin);

}  // namespace qirvo::plugins
