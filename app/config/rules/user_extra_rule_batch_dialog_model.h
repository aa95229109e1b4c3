// The sheet that imports many rule lines at once. It closes with a result
// only when every line was accepted and at least one rule came of it;
// otherwise it stays open with the refused lines listed.
#pragma once

#include <QObject>
#include <QStringList>

#include "app/config/rules/user_extra_rule_parser.h"

namespace qirvo::config {

class UserExtraRuleBatchDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QStringList lineErrors READ lineErrors NOTIFY errorsChanged)
  Q_PROPERTY(bool hasLineErrors READ hasLineErrors NOTIFY errorsChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorsChanged)

 public:
  explicit UserExtraRuleBatchDialogModel(List<QString> existingRules, QObject* parent = nullptr);

  QString title() const;
  QString text() const { return text_; }
  // Any change clears the errors shown.
  void setText(const QString& text);
  // "Line N: reason", one per refused line.
  QStringList lineErrors() const;
  bool hasLineErrors() const { return !lineErrors_.empty(); }
  QString errorText() const { return errorText_; }

  // Parses the text: emits accepted and answers true with a clean result.
  Q_INVOKABLE bool confirm();

 signals:
  void textChanged();
  void errorsChanged();
  void accepted(const qirvo::config::UserExtraRuleBatchResult& result);

 private:
  List<QString> existing_;
  QString text_;
  List<UserExtraRuleLineError> lineErrors_;
  QString errorText_;
};

}  // namespace qirvo::config
