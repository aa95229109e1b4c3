// Dialogs that ask for a short text. TextInputDialog edits one setting from a
// list row: it validates, may offer "Reset" (decided once, when it is built:
// typing does not add or remove it), and closes with the text. The web field
// dialog types one field of a web form on TV.
#pragma once

#include <QCoroTask>
#include <functional>
#include <optional>

#include "app/ui/dialogs/app_dialog.h"

namespace qirvo::ui {

// An error text for an invalid value, none for a valid one.
using TextValidator = std::function<std::optional<QString>(const QString&)>;

class TextInputDialogModel : public AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QString suffix READ suffix CONSTANT)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)  // empty: none shown
  Q_PROPERTY(bool tv READ tv CONSTANT)

 public:
  struct Fields {
    QString title;
    QString value;
    QString suffix;
    QString resetValue;
    TextValidator validator;
  };
  explicit TextInputDialogModel(Fields fields, bool tv = false, QObject* parent = nullptr);

  QString text() const { return text_; }
  // The user typed: the error follows the text from now on.
  void setText(const QString& text);
  QString suffix() const { return input_.suffix; }
  QString error() const { return error_; }
  bool tv() const { return tv_; }

  // Closes with the text unless it is invalid; then the error shows.
  Q_INVOKABLE void submit();
  // Closes with the reset value, whatever the field holds.
  Q_INVOKABLE void reset();

 signals:
  void textChanged();
  void errorChanged();

 private:
  bool validate();
  Fields input_;
  QString text_;
  QString error_;
  bool tv_;
};

// What a list row with a text input holds; opening it always ends in
// onChanged, with none when the dialog was dismissed.
struct InputDelegate {
  QString title{};
  QString value{};
  QString suffix{};
  QString resetValue{};
  TextValidator validator{};
  std::function<void(std::optional<QString>)> onChanged{};

  QCoro::Task<void> open(ViewContext& context, bool tv = false) const;
};

DialogContent textInputDialogContent(TextInputDialogModel& model);

class WebFieldInputDialogModel : public AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(bool obscured READ obscured CONSTANT)
  Q_PROPERTY(FieldKind fieldKind READ fieldKind CONSTANT)

 public:
  enum FieldKind { PlainText, EmailAddress, VisiblePassword };
  Q_ENUM(FieldKind)

  WebFieldInputDialogModel(QString label, QString value, bool password, bool email, QObject* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  QString hint() const { return label_; }
  bool obscured() const { return password_; }
  FieldKind fieldKind() const;
  // The field's own submission closes with what it submitted.
  Q_INVOKABLE void submitText(const QString& text) { close(text); }

 signals:
  void textChanged();

 private:
  QString label_;
  QString text_;
  bool password_;
  bool email_;
};

DialogContent webFieldInputDialogContent(WebFieldInputDialogModel& model);

}  // namespace qirvo::ui
