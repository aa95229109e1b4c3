// The user's rule groups: an ordered list of named groups, each a policy
// target of its own holding rule lines in normalised form. They are the value
// of one configuration field of a plugin, stored as
//   {"groups": [{"id": "...", "name": "...", "rules": ["DOMAIN,a.com", ...]}]}
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "app/state/enums/config_enums.h"
#include "app/state/records/record.h"

namespace qirvo::config {

using records::Json;
using records::List;
using state::UserExtraRuleGroupNameError;

struct UserExtraRuleGroup {
  QString id;  // a version-4 UUID, never changed once made
  QString name;
  List<QString> rules;
  QIRVO_RECORD(UserExtraRuleGroup, id, name, rules)

  // A new group with a fresh id and no rules.
  static UserExtraRuleGroup create(const QString& name);
  // The name is trimmed first; an absent name counts as empty.
  static std::optional<UserExtraRuleGroupNameError> validateName(const std::optional<QString>& name,
                                                                 const QStringList& otherNames);
  // The error's text in the current language, or none for a valid name.
  static std::optional<QString> nameErrorMessage(const std::optional<QString>& name, const QStringList& otherNames);
  // The default name, numbered from 2 on while it is taken.
  static QString nextDefaultName(const QStringList& existingNames);
};

struct UserExtraRules {
  List<UserExtraRuleGroup> groups;
  QIRVO_RECORD(UserExtraRules, groups)

  Json qirvoToJson() const;
  // Reads any JSON value and never fails: what does not fit is left out.
  static UserExtraRules qirvoFromJson(const Json& j);

  QStringList names() const;
  int ruleCount() const;
};

}  // namespace qirvo::config
