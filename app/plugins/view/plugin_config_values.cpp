/*
 * Reads loosely typed JSON from a settings map as the kind each form control needs, and turns
 * typed numbers back into JSON. The current-value readers all go through rawFieldValue, so the
 * fallback from map to schema default is decided in one place, and each then checks the JSON kind
 * before converting. For input, numberInputError judges the result of parseNumberInput rather than
 * parsing by its own rules. No function changes the map it is given.
 */
#include "app/plugins/view/plugin_config_values.h"

#include <QRegularExpression>

#include "app/l10n/messages.h"

namespace qirvo::plugins {

using records::Json;

ConfigMap mergeConfigWithDefaults(const ConfigMap& stored, const std::optional<PluginConfigSchema>& schema) {
  if (!schema) return stored;
  // Starting from the stored map keeps keys that the schema does not know.
  ConfigMap::Builder b(stored);
  for (const PluginConfigField& f : schema->fields)
    if (!b.contains(f.key) && f.defaultValue && !f.defaultValue->isNull()) b.set(f.key, *f.defaultValue);
  return std::move(b).build();
}

ConfigMap schemaDefaults(const std::optional<PluginConfigSchema>& schema) {
  ConfigMap::Builder b{ConfigMap()};
  if (schema)
    for (const PluginConfigField& f : schema->fields)
      if (f.defaultValue && !f.defaultValue->isNull()) b.set(f.key, *f.defaultValue);
  return std::move(b).build();
}

Json rawFieldValue(const ConfigMap& working, const PluginConfigField& field) {
  // A null falls through to the default here, though mergeConfigWithDefaults leaves it in the map:
  // with null stored and a default of 5, the field reads 5.
  if (const OpenJson* v = working.find(field.key); v && !v->isNull()) return v->json();
  if (field.defaultValue && !field.defaultValue->isNull()) return field.defaultValue->json();
  return Json();
}

bool currentBool(const ConfigMap& working, const PluginConfigField& field) {
  const Json v = rawFieldValue(working, field);
  // get<bool> throws on another JSON kind, so the kind is tested first; the text "true" reads as
  // false.
  return v.is_boolean() && v.get<bool>();
}

QString currentSelect(const ConfigMap& working, const PluginConfigField& field) {
  const Json v = rawFieldValue(working, field);
  // A string is returned even when no option has that value.
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (field.options && !field.options->empty()) return QString::fromStdString((*field.options)[0].value);
  return {};
}

QStringList currentMultiSelect(const ConfigMap& working, const PluginConfigField& field) {
  const Json v = rawFieldValue(working, field);
  QStringList out;
  if (!v.is_array()) return out;
  // One element that is not a string empties the whole list: ["a", 1] gives no selection, not
  // ["a"].
  for (const Json& e : v)
    if (!e.is_string()) return {};
  for (const Json& e : v) out.append(QString::fromStdString(e.get<std::string>()));
  return out;
}

QString currentText(const ConfigMap& working, const PluginConfigField& field) {
  const Json v = rawFieldValue(working, field);
  return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

QString currentNumberText(const ConfigMap& working, const PluginConfigField& field) {
  const Json v = rawFieldValue(working, field);
  if (v.is_null()) return {};
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(v.dump());
}

Json parseNumberInput(const QString& text) {
  const QString t = text.trimmed();
  static const QRegularExpression integer(QStringLiteral("^[-+]?\\d+$"));
  if (integer.match(t).hasMatch()) {
    bool ok = false;
    const qlonglong i = t.toLongLong(&ok);
    // Digits too large for 64 bits fail here and go on to the real pattern: 9223372036854775808
    // becomes a double.
    if (ok) return Json(static_cast<std::int64_t>(i));
  }
  static const QRegularExpression real(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
  if (real.match(t).hasMatch()) {
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (ok) return Json(d);
  }
  return Json(text.toStdString());
}

std::optional<QString> numberInputError(const QString& text, const PluginConfigField& field) {
  // Only truly empty text passes; spaces alone parse as text and give the invalid-number message.
  if (text.isEmpty()) return std::nullopt;
  const Json n = parseNumberInput(text);
  const l10n::Messages m;
  if (!n.is_number()) return m.pluginInvalidNumber();
  const double value = n.get<double>();
  const auto show = [](const state::Number& b) {
    return b.isInteger() ? QString::number(b.toInt()) : QString::number(b.toDouble(), 'g', 17);
  };
  // Both limits are inclusive: with min 1 and max 10, 10 passes and 10.5 gives the maximum's
  // message.
  if (field.min && value < field.min->toDouble()) return m.pluginMinValue(show(*field.min));
  if (field.max && value > field.max->toDouble()) return m.pluginMaxValue(show(*field.max));
  return std::nullopt;
}

config::UserExtraRules parsePluginRuleGroups(const Json& value) { return config::UserExtraRules::qirvoFromJson(value); }

}  // namespace qirvo::plugins
