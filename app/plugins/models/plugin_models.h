// The records that describe plugins, their settings forms, an installed
// plugin's stored state, the pairs the plugin pages list, and the outcome of
// one phase of a plugin run. Texts marked localized arrive here already
// localized from the manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/state/enums/other_enums.h"
#include "app/state/enums/plugin_enums.h"
#include "app/state/values/iso_date_time.h"
#include "app/state/values/number.h"
#include "app/state/values/truncating_int.h"
#include "app/state/records/record.h"

namespace qirvo::plugins {

using records::List;
using records::Map;
using records::OpenJson;
using state::IsoDateTime;
using state::Number;
using state::PluginConfigFieldType;
using state::PluginPlacement;
using state::TruncatingInt;

// One choice of a select or multiselect field.
struct PluginConfigOption {
  std::string value;
  std::string label;
  std::optional<std::string> description;
  QIRVO_RECORD(PluginConfigOption, (value, jsonRequired), (label, jsonRequired), description)
};

// One entry of a settings form. A type text outside the known ones reads as
// unsupported; an absent type fails the read.
struct PluginConfigField {
  std::string key;  // where the value lives in the installed plugin's config
  PluginConfigFieldType type = PluginConfigFieldType::unsupported;
  std::string label;
  std::optional<std::string> description;
  std::optional<OpenJson> defaultValue;  // used while config lacks the key
  std::optional<List<PluginConfigOption>> options;
  std::optional<std::string> placeholder;
  std::optional<std::string> suffix;
  std::optional<Number> min;  // bounds of a number field, as written
  std::optional<Number> max;
  QIRVO_RECORD(PluginConfigField, (key, jsonRequired),
               (type, jsonRequired, jsonFallback(PluginConfigFieldType::unsupported)), (label, jsonRequired),
               description, (defaultValue, jsonKey("default")), options, placeholder, suffix, min, max)
};

struct PluginConfigSchema {
  List<PluginConfigField> fields;
  QIRVO_RECORD(PluginConfigSchema, (fields, jsonRequired))
};

// One plugin. JSON keys are the field names; writing puts all of them, null
// for what is absent.
struct Plugin {
  std::string id;  // also the name of its asset folder
  std::string name;
  std::string description;
  std::string script;
  std::string version;
  std::string author;
  List<std::string> tags;
  PluginPlacement placement = PluginPlacement::normal;
  TruncatingInt priority;  // inside its band, smaller first
  std::optional<TruncatingInt> marketplaceOrder;
  bool isPreinstalled = false;
  bool isRequired = false;
  std::optional<std::string> minAppVersion;
  std::optional<std::string> icon;
  std::optional<PluginConfigSchema> configSchema;
  std::optional<IsoDateTime> createdAt;
  std::optional<IsoDateTime> updatedAt;
  QIRVO_RECORD(Plugin, (id, jsonRequired), (name, jsonRequired), (description, jsonRequired), (script, jsonRequired),
               (version, jsonRequired), (author, jsonRequired), (tags, jsonRequired), placement,
               (priority, jsonRequired), marketplaceOrder, isPreinstalled, isRequired, minAppVersion, icon, configSchema,
               createdAt, updatedAt)

  // Plugin order: placement band, then priority (negative, 0, positive).
  int compareTo(const Plugin& other) const;
  // No minimum (or only white space), or appVersion is at least the minimum.
  bool isCompatibleWith(const std::string& appVersion) const;
};

// The stored state of one installed plugin.
struct InstalledPlugin {
  std::string pluginId;
  bool enabled = false;
  TruncatingInt order;  // among the installed plugins, from 0
  std::optional<IsoDateTime> installedAt;
  Map<std::string, OpenJson> config;  // the user's settings by field key
  QIRVO_RECORD(InstalledPlugin, (pluginId, jsonRequired), (enabled, jsonRequired), (order, jsonRequired),
               installedAt, config)
};

// A plugin with its installed state; every entry of an installed list has one.
struct PluginDetail {
  Plugin plugin;
  std::optional<InstalledPlugin> installed;
  QIRVO_RECORD(PluginDetail, (plugin, jsonRequired), installed)

  // Installed order: plugin order, then the stored order, then the id.
  int compareTo(const PluginDetail& other) const;
};

// Marketplace order: placement, then marketplaceOrder (priority where absent),
// then priority, then id.
int compareMarketplacePlugins(const Plugin& a, const Plugin& b);

struct PluginMarketplaceItem {
  Plugin plugin;
  bool isInstalled = false;
  QIRVO_RECORD(PluginMarketplaceItem, (plugin, jsonRequired), isInstalled)
};

// One phase of one plugin: the new map, or the unchanged input on failure.
struct PluginProcessResult {
  Map<std::string, OpenJson> config;
  List<std::string> logs;
  bool success = false;
  std::optional<std::string> error;
  std::int64_t durationMs = 0;
  QIRVO_RECORD(PluginProcessResult, config, logs, success, error, durationMs)
};

}  // namespace qirvo::plugins
