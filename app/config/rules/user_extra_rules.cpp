/*
 * Checks and names rule groups, and rebuilds them from a plugin's stored JSON. Reading goes entry
 * by entry: member fetches the id and name as text, validateName tests the name against those
 * accepted so far, and readRules normalises the lines again. An entry that fails is dropped and
 * the reading goes on. The error text and the default name rest on validateName too, so all of
 * them apply the same rules.
 */
#include "app/config/rules/user_extra_rules.h"

#include <QSet>

#include "app/config/rules/user_extra_rule_parser.h"
#include "app/l10n/messages.h"
#include "app/state/records/real_text.h"
#include "app/state/util/random_uuid.h"

namespace qirvo::config {

using NameError = UserExtraRuleGroupNameError;

namespace {

// The names of the core's fixed groups and built-in policies.
bool isReservedName(const QString& name) {
  // Built on the first call and shared afterwards. The comparison is exact, so "DIRECT" is
  // reserved while "direct" is not.
  static const QSet<QString> reserved{QStringLiteral("🔰 选择节点"), QStringLiteral("🐟 漏网之鱼"),
                                      QStringLiteral("DIRECT"),      QStringLiteral("REJECT"),
                                      QStringLiteral("REJECT-DROP"), QStringLiteral("PASS")};
  return reserved.contains(name);
}

// A JSON value as text: a string as it is, anything else in its written form.
std::optional<QString> textOf(const Json& j) {
  // A JSON null counts as absent: a null name drops its group and a null rule is skipped.
  if (j.is_null()) return std::nullopt;
  if (j.is_string()) return QString::fromStdString(j.get_ref<const std::string&>());
  if (j.is_number_float()) {
    std::string out;
    records::appendReal(out, j.get<double>());
    return QString::fromStdString(out);
  }
  // Strict dumping would throw on invalid UTF-8 inside a nested string; replacing the bad bytes
  // lets the reading of any value go on.
  return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<QString> member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return textOf(*it);
}

List<QString> readRules(const Json& object) {
  const auto it = object.find("rules");
  if (it == object.end() || !it->is_array()) return {};
  std::vector<QString> rules;
  QSet<QString> seen;
  for (const Json& entry : *it) {
    const std::optional<QString> text = textOf(entry);
    if (!text) continue;
    UserExtraRuleParseResult normalized = UserExtraRuleParser::normalize(*text);
    // Equality is tested on the normalised form, so "domain,a.com" and "DOMAIN , a.com" collapse
    // into one rule, and the first keeps its place.
    if (!normalized.ok() || seen.contains(*normalized.rule)) continue;
    seen.insert(*normalized.rule);
    rules.push_back(std::move(*normalized.rule));
  }
  return List<QString>(std::move(rules));
}

}  // namespace

UserExtraRuleGroup UserExtraRuleGroup::create(const QString& name) { return {state::randomUuidV4(), name, {}}; }

std::optional<NameError> UserExtraRuleGroup::validateName(const std::optional<QString>& name,
                                                          const QStringList& otherNames) {
  // Only the checked name is trimmed. The entries of otherNames are compared as they stand, so
  // callers pass them already trimmed.
  const QString trimmed = name.value_or(QString()).trimmed();
  if (trimmed.isEmpty()) return NameError::empty;
  if (trimmed.contains(QLatin1Char(','))) return NameError::comma;
  if (isReservedName(trimmed)) return NameError::reserved;
  if (otherNames.contains(trimmed)) return NameError::duplicate;
  return std::nullopt;
}

std::optional<QString> UserExtraRuleGroup::nameErrorMessage(const std::optional<QString>& name,
                                                            const QStringList& otherNames) {
  const std::optional<NameError> error = validateName(name, otherNames);
  if (!error) return std::nullopt;
  const l10n::Messages m;
  switch (*error) {
    case NameError::empty:
      return m.emptyTip(m.name());
    case NameError::comma:
      return m.userExtraRulesGroupNameCommaError();
    case NameError::reserved:
      return m.userExtraRulesGroupNameReservedError();
    case NameError::duplicate:
      return m.existsTip(m.name());
  }
  // Reached only with a value outside the enumerators; it gives every path a return.
  return m.userExtraRulesGroupNameReservedError();
}

QString UserExtraRuleGroup::nextDefaultName(const QStringList& existingNames) {
  QString base = l10n::Messages().userExtraRulesDefaultGroupName();
  // Numbering cannot mend a text that is empty or holds a comma (a faulty
  // translation); the English name can always be numbered.
  const std::optional<NameError> baseError = validateName(base, {});
  // A reserved base is kept, because the number appended below already makes it differ from the
  // reserved name.
  if (baseError == NameError::empty || baseError == NameError::comma) base = QStringLiteral("Custom proxy rules");
  if (!validateName(base, existingNames)) return base;
  // One of the first count + 1 numbers is free.
  for (qsizetype n = 2;; ++n) {
    // With "Rules" and "Rules 2" taken, the first free candidate is "Rules 3".
    QString candidate = base + QLatin1Char(' ') + QString::number(n);
    if (!validateName(candidate, existingNames)) return candidate;
  }
}

Json UserExtraRules::qirvoToJson() const { return records::recordFieldsToJson(*this); }

UserExtraRules UserExtraRules::qirvoFromJson(const Json& j) {
  if (!j.is_object()) return {};
  const auto groups = j.find("groups");
  if (groups == j.end() || !groups->is_array()) return {};
  std::vector<UserExtraRuleGroup> out;
  QStringList names;
  QSet<QString> ids;
  for (const Json& entry : *groups) {
    if (!entry.is_object()) continue;
    const QString id = member(entry, "id").value_or(QString()).trimmed();
    const std::optional<QString> name = member(entry, "name");
    // A name already used by an accepted group drops the later group together with its rules,
    // whereas a repeated id is mended below.
    if (id.isEmpty() || !name || UserExtraRuleGroup::validateName(name, names)) continue;
    UserExtraRuleGroup group{id, name->trimmed(), readRules(entry)};
    // Edits and list rows go by id: a second group under a taken id would
    // be overwritten by edits of the first.
    if (ids.contains(group.id)) group.id = state::randomUuidV4();
    // Recorded after the possible replacement, so the set holds the ids the groups really carry.
    ids.insert(group.id);
    // The stored name is the trimmed one, which is the form validateName compares the next entries
    // with.
    names.append(group.name);
    out.push_back(std::move(group));
  }
  return {List<UserExtraRuleGroup>(std::move(out))};
}

QStringList UserExtraRules::names() const {
  QStringList out;
  for (const UserExtraRuleGroup& g : groups) out.append(g.name);
  return out;
}

int UserExtraRules::ruleCount() const {
  int total = 0;
  for (const UserExtraRuleGroup& g : groups) total += static_cast<int>(g.rules.size());
  return total;
}

}  // namespace qirvo::config
