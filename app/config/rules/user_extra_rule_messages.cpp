// The parser's texts: part of the app, apart from the parser's own library,
// which has no message catalogue.
#include "app/config/rules/user_extra_rule_parser.h"
#include "app/l10n/messages.h"

namespace qirvo::config {

// Turns a refusal into display text. The value reaches the text only for blocked types,
// unsupported types and blocked targets; for a missing or invalid payload the parser also supplies
// the type, but the message leaves it out.
QString UserExtraRuleParser::errorMessage(std::optional<UserExtraRuleParseError> error,
                                          const std::optional<QString>& value) {
  const l10n::Messages m;
  // A missing value becomes an empty string, so the messages that take one can still be built.
  const QString v = value.value_or(QString());
  if (!error) return m.userExtraRulesRuleInvalid();
  switch (*error) {
    case UserExtraRuleParseError::empty:
      return m.userExtraRulesInputEmptyError();
    case UserExtraRuleParseError::blockedType:
      return m.userExtraRulesRuleBlockedType(v);
    case UserExtraRuleParseError::unsupportedType:
      return m.userExtraRulesRuleUnsupportedType(v);
    case UserExtraRuleParseError::missingPayload:
      return m.userExtraRulesRuleMissingPayload();
    case UserExtraRuleParseError::invalidPayload:
      return m.userExtraRulesRuleInvalid();
    case UserExtraRuleParseError::blockedTarget:
      return m.userExtraRulesRuleBlockedTarget(v);
    case UserExtraRuleParseError::regexCannotUseParam:
      return m.userExtraRulesRuleRegexCannotUseParam();
    case UserExtraRuleParseError::duplicate:
      return m.userExtraRulesRuleDuplicate();
  }
  // Reached only by an enum value outside the cases above, as each of them returns.
  return m.userExtraRulesRuleInvalid();
}

}  // namespace qirvo::config
