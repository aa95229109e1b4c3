/*
 * Holds a rule type and its content as two editable fields and derives everything else from them.
 * Validity, the error text and the resulting rule each run the parser again on the current fields,
 * so no cached result can go stale. The checking flag only decides whether an error is shown.
 */
#include "app/config/rules/user_extra_rule_dialog_model.h"

#include "app/config/rules/rule_type_options.h"
#include "app/l10n/messages.h"

namespace qirvo::config {

UserExtraRuleDialogModel::UserExtraRuleDialogModel(std::optional<QString> rule, QObject* parent)
    : QObject(parent), editing_(rule.has_value()) {
  // A stored rule that no longer normalises opens as DOMAIN-SUFFIX with empty content, since
  // splitForEditing falls back to that.
  const UserExtraRuleEditParts parts =
      rule ? UserExtraRuleParser::splitForEditing(*rule) : UserExtraRuleEditParts{QStringLiteral("DOMAIN-SUFFIX"), {}};
  type_ = parts.type;
  content_ = parts.content;
}

QString UserExtraRuleDialogModel::title() const {
  const l10n::Messages m;
  return editing_ ? m.userExtraRulesEditRule() : m.userExtraRulesAddRule();
}

QStringList UserExtraRuleDialogModel::types() const {
  QStringList out;
  for (const RuleTypeOption& option : ruleTypeOptions()) out.append(QLatin1String(option.type));
  return out;
}

void UserExtraRuleDialogModel::setType(const QString& type) {
  if (type != type_) {
    type_ = type;
    emit typeChanged();
  }
  // Choosing the same type again still turns checking on, so this stands outside the comparison
  // above.
  startChecking();
  emit validationChanged();
}

int UserExtraRuleDialogModel::typeIndex() const {
  const auto options = ruleTypeOptions();
  for (std::size_t i = 0; i < options.size(); ++i)
    if (type_ == QLatin1String(options[i].type)) return static_cast<int>(i);
  // An unknown type shows as the first row, matching the fallback of ruleTypeOptionFor.
  return 0;
}

void UserExtraRuleDialogModel::setTypeIndex(int index) {
  const auto options = ruleTypeOptions();
  // The sign is tested before the cast, because -1 as size_t would become a huge index.
  if (index >= 0 && static_cast<std::size_t>(index) < options.size()) setType(QLatin1String(options[index].type));
}

QString UserExtraRuleDialogModel::typeDescription() const { return ruleTypeOptionFor(type_).description(); }

void UserExtraRuleDialogModel::setContent(const QString& content) {
  if (content == content_) return;
  content_ = content;
  emit contentChanged();
  startChecking();
  emit validationChanged();
}

QString UserExtraRuleDialogModel::contentError() const {
  // A fresh dialog shows no error although valid() is already false for its empty content.
  if (!checking_) return {};
  const UserExtraRuleParseResult result = parse();
  return result.ok() ? QString() : UserExtraRuleParser::errorMessage(result.error, result.value);
}

bool UserExtraRuleDialogModel::confirm() {
  startChecking();
  emit validationChanged();
  const std::optional<QString> result = rule();
  if (!result) return false;
  emit accepted(*result);
  return true;
}

UserExtraRuleParseResult UserExtraRuleDialogModel::parse() const {
  return UserExtraRuleParser::fromTypeAndContent(type_, content_.trimmed());
}

// The flag is never reset, so errors keep following the fields from here on.
void UserExtraRuleDialogModel::startChecking() { checking_ = true; }

}  // namespace qirvo::config
