// The sheet that adds a rule or edits one: a type from the picker and the
// match content, checked together; "Confirm" gives the normalised rule, or
// does nothing while the content is refused.
#pragma once

#include <QObject>
#include <QStringList>
#include <optional>

#include "app/config/rules/user_extra_rule_parser.h"

namespace qirvo::config {

class UserExtraRuleDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QStringList types READ types CONSTANT)
  Q_PROPERTY(QString type READ type WRITE setType NOTIFY typeChanged)
  Q_PROPERTY(int typeIndex READ typeIndex WRITE setTypeIndex NOTIFY typeChanged)
  Q_PROPERTY(QString typeDescription READ typeDescription NOTIFY typeChanged)
  Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
  Q_PROPERTY(QString contentError READ contentError NOTIFY validationChanged)
  Q_PROPERTY(bool valid READ valid NOTIFY validationChanged)

 public:
  // No rule: adding, with empty content and DOMAIN-SUFFIX chosen.
  explicit UserExtraRuleDialogModel(std::optional<QString> rule, QObject* parent = nullptr);

  bool editing() const { return editing_; }
  QString title() const;
  QStringList types() const;
  QString type() const { return type_; }
  void setType(const QString& type);  // checks the content at once
  int typeIndex() const;
  void setTypeIndex(int index);
  QString typeDescription() const;
  QString content() const { return content_; }
  void setContent(const QString& content);
  // The refusal's text once the content is checked (after the first edit,
  // a type change or a confirm); empty otherwise.
  QString contentError() const;
  bool valid() const { return parse().ok(); }

  // The rule the dialog would close with; none while refused.
  std::optional<QString> rule() const { return parse().rule; }
  // Emits accepted and answers true when the content is valid.
  Q_INVOKABLE bool confirm();

 signals:
  void typeChanged();
  void contentChanged();
  void validationChanged();
  void accepted(const QString& rule);

 private:
  UserExtraRuleParseResult parse() const;
  void startChecking();

  bool editing_;
  QString type_;
  QString content_;
  bool checking_ = false;
};

}  // namespace qirvo::config
