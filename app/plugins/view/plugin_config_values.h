// The values a plugin's settings form reads and writes: the working map with
// the schema's defaults, each field's current value by its type, the number
// input, and the rule groups stored under a rules field.
#pragma once

#include <QString>
#include <optional>

#include "app/config/rules/user_extra_rules.h"
#include "app/plugins/models/plugin_models.h"

namespace qirvo::plugins {

using ConfigMap = Map<std::string, OpenJson>;

// The stored map with every schema default filled in where the key is absent;
// a key that is present, also as null, keeps its value.
ConfigMap mergeConfigWithDefaults(const ConfigMap& stored, const std::optional<PluginConfigSchema>& schema);
// Only the schema's fields that have a default, set to it.
ConfigMap schemaDefaults(const std::optional<PluginConfigSchema>& schema);

// The raw value of a field: the map's when present and not null, else the
// field's default; null when neither.
records::Json rawFieldValue(const ConfigMap& working, const PluginConfigField& field);

// What a field shows and starts editing from; a value of another kind than
// the field's counts as absent.
bool currentBool(const ConfigMap& working, const PluginConfigField& field);
// The select's value, else the first option's value (empty without options).
QString currentSelect(const ConfigMap& working, const PluginConfigField& field);
QStringList currentMultiSelect(const ConfigMap& working, const PluginConfigField& field);
QString currentText(const ConfigMap& working, const PluginConfigField& field);
// The text form of whatever is there (12, 1.5, 5.0, a text as itself).
QString currentNumberText(const ConfigMap& working, const PluginConfigField& field);

// An integer or real when the trimmed text parses as one (integer first), else
// the text as typed.
records::Json parseNumberInput(const QString& text);
// The TV dialog's check: empty text passes; else an unparsable number or one
// outside min and max gives its message.
std::optional<QString> numberInputError(const QString& text, const PluginConfigField& field);

// The rule groups of a rules field's raw value; what does not fit is skipped.
config::UserExtraRules parsePluginRuleGroups(const records::Json& value);

}  // namespace qirvo::plugins
