// The user's rule lines: one routing rule of the core without a policy target
// (the rule's group is the target). The parser turns typed or pasted lines
// into their normalised form, or says why a line is refused; nothing here
// throws or keeps state between calls.
//
// Normalised form: parts joined by commas without blanks, the type in upper
// case, the payload and the kept options ("no-resolve", "src") as entered:
//   "domain-suffix , Example.com , Proxy , no-resolve" -> "DOMAIN-SUFFIX,Example.com,no-resolve"
// A DOMAIN-REGEX line is the type and the pattern, which may hold commas.
//
// Everything but errorMessage lives in a library of its own that needs only
// Qt Core and Qml, so that the fuzz build links it without the app.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "app/state/enums/config_enums.h"
#include "app/state/records/record.h"

namespace qirvo::config {

using records::List;
using state::UserExtraRuleParseError;

// The outcome of one line: a rule, or an error with the offending value
// (the type, or the refused target, in upper case) where the error has one.
struct UserExtraRuleParseResult {
  std::optional<QString> rule;
  std::optional<UserExtraRuleParseError> error;  // absent exactly when rule is present
  std::optional<QString> value;
  QIRVO_RECORD(UserExtraRuleParseResult, rule, error, value)

  bool ok() const { return rule.has_value(); }
};

struct UserExtraRuleLineError {
  int line = 0;  // 1-based
  UserExtraRuleParseError error = UserExtraRuleParseError::empty;
  std::optional<QString> value;
  QIRVO_RECORD(UserExtraRuleLineError, line, error, value)
};

struct UserExtraRuleBatchResult {
  List<QString> rules;  // accepted, in input order
  List<UserExtraRuleLineError> errors;
  QIRVO_RECORD(UserExtraRuleBatchResult, rules, errors)
};

// The type and content a rule is edited as.
struct UserExtraRuleEditParts {
  QString type;
  QString content;
  QIRVO_RECORD(UserExtraRuleEditParts, type, content)
};

struct UserExtraRuleParser {
  // The supported types, in the order the editor offers them.
  static const QStringList& supportedTypes();
  static bool isSupportedType(const QString& type);
  static bool isBlockedType(const QString& type);   // logical, rule-set and final types
  static bool isBlockedTarget(const QString& part);  // a built-in policy, compared in upper case

  // stripRegexPolicy drops a policy-looking last part of a DOMAIN-REGEX line;
  // rawRegex takes everything after its type as the pattern.
  static UserExtraRuleParseResult normalize(const QString& line, bool stripRegexPolicy = false,
                                            bool rawRegex = false);
  // The check of a payload for its type; a type outside the supported ones passes.
  static bool isValidPayload(const QString& type, const QString& payload);
  // From the rule dialog: the chosen type and the match content.
  static UserExtraRuleParseResult fromTypeAndContent(const QString& type, const QString& content);
  static UserExtraRuleEditParts splitForEditing(const QString& rule);
  // Empty lines and lines beginning with "#" are skipped; a rule equal to an
  // existing one or an earlier one of the batch is a duplicate.
  static UserExtraRuleBatchResult parseBatch(const QString& text, const List<QString>& existingRules);

  // The user-facing text of an error in the current language; the text of an
  // invalid rule when there is no error.
  static QString errorMessage(std::optional<UserExtraRuleParseError> error, const std::optional<QString>& value);
};

// Whether the last part of a DOMAIN-REGEX line reads as a policy target
// ("Proxy", "My Group") rather than a piece of the pattern.
bool looksLikePolicyTarget(const QString& text);

// The standard integer reading of ports and prefix lengths: surrounding
// whitespace, a sign and a "0x" prefix are accepted; outside 64 bits is none.
std::optional<qint64> parseRuleInteger(const QString& text);

}  // namespace qirvo::config
