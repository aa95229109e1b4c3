// The rule types the rule dialog offers, in picker order, each with the
// description shown under the picker.
#pragma once

#include <QString>
#include <span>

namespace qirvo::l10n {
class Messages;
}

namespace qirvo::config {

struct RuleTypeOption {
  const char* type;
  const char* descriptionKey;  // catalogue key of the description
  QString (l10n::Messages::*descriptionText)() const;
  QString description() const;  // in the current language
};

std::span<const RuleTypeOption> ruleTypeOptions();
// The entry of a type; the first (DOMAIN) for a type not in the list.
const RuleTypeOption& ruleTypeOptionFor(const QString& type);

}  // namespace qirvo::config
