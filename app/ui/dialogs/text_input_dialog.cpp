/*
 * Holds the models of two text dialogs, a validated setting and the input of a web field, and the
 * flow that opens the first and reports its result. Each model keeps the text being edited, which
 * the view updates through setText(), and its buttons close the dialog with the text as it stands
 * when pressed. In the first, submitting passes through the validator while resetting does not.
 */
#include "app/ui/dialogs/text_input_dialog.h"

#include "app/l10n/message_lookup.h"
#include "app/ui/dialogs/confirm_dialogs.h"

namespace qirvo::ui {

// The base is built before input_, so the title is copied out before fields is moved from.
TextInputDialogModel::TextInputDialogModel(Fields fields, bool tv, QObject* parent)
    : AppDialogModel(AppDialogModel::Fields{.title = fields.title}, {}, parent), input_(std::move(fields)), tv_(tv) {
  text_ = input_.value;
  std::vector<DialogAction> actions;
  // Decided once, from the opening value: with nothing to reset there is only Submit, and later
  // edits do not add or remove the button.
  if (text_ != input_.resetValue)
    actions.push_back({.label = l10n::lookupMessage(QStringLiteral("Reset"), QStringLiteral("reset")),
                       .onPressed = [this] { reset(); },
                       .role = DialogActionRole::Secondary});
  actions.push_back({.label = l10n::lookupMessage(QStringLiteral("Submit"), QStringLiteral("submit")),
                     .onPressed = [this] { submit(); },
                     .role = DialogActionRole::Primary});
  setActions(std::move(actions));
}

void TextInputDialogModel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Announced before validation, so listeners see the new text before any change of its error.
  emit textChanged();
  validate();
}

// Updates the shown error and tells whether the text may be submitted. The two can differ: a
// validator that returns an empty string blocks the submit although error_ stays empty. Without a
// validator every text passes.
bool TextInputDialogModel::validate() {
  const QString error = input_.validator ? input_.validator(text_).value_or(QString()) : QString();
  if (error != error_) {
    error_ = error;
    emit errorChanged();
  }
  return !input_.validator || !input_.validator(text_).has_value();
}

void TextInputDialogModel::submit() {
  if (!validate()) return;
  close(text_);
}

// Closes with the reset value itself, whatever has been typed, and leaves text_ unchanged.
void TextInputDialogModel::reset() { close(input_.resetValue); }

DialogContent textInputDialogContent(TextInputDialogModel& model) {
  QVariantMap p;
  p.insert(QString::fromLatin1(kDialogModelProperty), dialogModelValue(&model));
  p.insert(QStringLiteral("input"), dialogModelValue(&model));
  return {DialogKey::textInput, p};
}

QCoro::Task<void> InputDelegate::open(ViewContext& context, bool tv) const {
  InputDelegate self = *this;  // the row may be rebuilt while the dialog is open
  auto model = makeDialogModel<TextInputDialogModel>(
      TextInputDialogModel::Fields{self.title, self.value, self.suffix, self.resetValue, self.validator}, tv);
  DialogContent content = textInputDialogContent(*model);  // named: see showOptionsDialog
  const std::optional<QVariant> result = co_await showAppDialog(context, std::move(content));
  std::optional<QString> text;
  // An empty string is a valid result and is kept, so onChanged can tell a cleared text from a
  // dismissed dialog, which gives none.
  if (result && result->isValid()) text = result->toString();
  if (self.onChanged) self.onChanged(std::move(text));
}

namespace {
AppDialogModel::Fields webFieldFields(const QString& label) {
  AppDialogModel::Fields f;
  f.title = label.isEmpty() ? l10n::lookupMessage(QStringLiteral("Input")) : label;
  f.scrollable = true;
  return f;
}
}  // namespace

// The title is taken from label while the base is built, before label_ takes the string over. An
// empty label gets the general "Input" title, but label_ stays empty.
WebFieldInputDialogModel::WebFieldInputDialogModel(QString label, QString value, bool password, bool email,
                                                   QObject* parent)
    : AppDialogModel(webFieldFields(label), {}, parent),
      label_(std::move(label)),
      text_(std::move(value)),
      password_(password),
      email_(email) {
  // Cancel closes with an invalid value, so it differs from OK on an empty field, which closes
  // with an empty string.
  setActions({
      {.label = cancelLabel(), .onPressed = [this] { close(QVariant()); }, .role = DialogActionRole::Cancel},
      {.label = l10n::lookupMessage(QStringLiteral("OK")), .onPressed = [this] { close(text_); },
       .role = DialogActionRole::Primary},
  });
}

void WebFieldInputDialogModel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
}

WebFieldInputDialogModel::FieldKind WebFieldInputDialogModel::fieldKind() const {
  // Email is tested first, so a field flagged as both email and password is an email field.
  if (email_) return EmailAddress;
  if (password_) return VisiblePassword;
  return PlainText;
}

DialogContent webFieldInputDialogContent(WebFieldInputDialogModel& model) {
  QVariantMap p;
  p.insert(QString::fromLatin1(kDialogModelProperty), dialogModelValue(&model));
  p.insert(QStringLiteral("field"), dialogModelValue(&model));
  return {DialogKey::webFieldInput, p};
}

}  // namespace qirvo::ui
