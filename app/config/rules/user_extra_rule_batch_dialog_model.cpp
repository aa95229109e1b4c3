/*
 * Holds the pasted text and the outcome of its last check. confirm() hands the text and the
 * existing rules to the parser and either emits the result or stores the refusals, which setText
 * drops again at the next real edit.
 */
#include "app/config/rules/user_extra_rule_batch_dialog_model.h"

#include "app/l10n/messages.h"

namespace qirvo::config {

UserExtraRuleBatchDialogModel::UserExtraRuleBatchDialogModel(List<QString> existingRules, QObject* parent)
    : QObject(parent), existing_(std::move(existingRules)) {}

QString UserExtraRuleBatchDialogModel::title() const { return l10n::Messages().userExtraRulesBatchInputTitle(); }

void UserExtraRuleBatchDialogModel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
  // Without shown errors there is nothing to clear, so errorsChanged is not emitted on every
  // keystroke.
  if (lineErrors_.empty() && errorText_.isEmpty()) return;
  lineErrors_ = {};
  errorText_.clear();
  emit errorsChanged();
}

QStringList UserExtraRuleBatchDialogModel::lineErrors() const {
  const l10n::Messages m;
  QStringList out;
  for (const UserExtraRuleLineError& e : lineErrors_)
    out.append(m.userExtraRulesImportLineError(e.line, UserExtraRuleParser::errorMessage(e.error, e.value)));
  return out;
}

bool UserExtraRuleBatchDialogModel::confirm() {
  UserExtraRuleBatchResult result = UserExtraRuleParser::parseBatch(text_, existing_);
  if (result.errors.empty() && !result.rules.empty()) {
    emit accepted(result);
    return true;
  }
  lineErrors_ = result.errors;
  // Reached without line errors only when the text held nothing but blank lines and # comments.
  errorText_ = result.errors.empty() ? l10n::Messages().userExtraRulesInputEmptyError() : QString();
  emit errorsChanged();
  return false;
}

}  // namespace qirvo::config
