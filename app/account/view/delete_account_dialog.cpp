/*
 * Asks for the typed confirmation and turns the way the dialog closed into an answer. The model
 * compares the input with a sentence looked up once, and its buttons call back into it to close
 * with true or false. showDeleteAccountDialog() keeps the model alive across the await and maps
 * the closing value to true, false or none.
 */
#include "app/account/view/delete_account_dialog.h"

#include "app/l10n/messages.h"
#include "app/ui/ports/dialog_presenter.h"
#include "app/ui/dialogs/confirm_dialogs.h"

namespace qirvo::account {

namespace {

// A free function because its result is an argument of the base constructor, which runs before the
// model's own members exist.
ui::AppDialogModel::Fields dialogFields() {
  ui::AppDialogModel::Fields fields;
  fields.title = l10n::Messages().deleteAccountTitle();
  fields.scrollable = true;
  fields.width = kDeleteAccountDialogWidth;
  return fields;
}

}  // namespace

// The sentence is fixed here, so a language change while the dialog is open cannot make the text
// shown in instruction() differ from the one isValid() demands.
DeleteAccountDialogModel::DeleteAccountDialogModel(QObject* parent)
    : ui::AppDialogModel(dialogFields(), {}, parent), sentence_(l10n::Messages().deleteAccountConfirmText()) {
  setActions({
      {.label = ui::cancelLabel(), .onPressed = [this] { cancel(); }, .role = ui::DialogActionRole::Cancel},
      {.label = l10n::Messages().deleteAccountConfirmButton(),
       .onPressed = [this] { confirmDelete(); },
       .role = ui::DialogActionRole::Destructive},
  });
}

QString DeleteAccountDialogModel::warning() const { return l10n::Messages().deleteAccountWarning(); }
QString DeleteAccountDialogModel::finalWarning() const { return l10n::Messages().deleteAccountFinalWarning(); }
QString DeleteAccountDialogModel::inputHint() const { return l10n::Messages().deleteAccountInputHint(); }

QString DeleteAccountDialogModel::instruction() const {
  return inputHint() + QStringLiteral("：\n\"") + sentence_ + QStringLiteral("\"");
}

void DeleteAccountDialogModel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
}

// Only the ends are trimmed: "  sentence " passes, but different case or inner spacing does not.
bool DeleteAccountDialogModel::isValid() const { return text_.trimmed() == sentence_; }

// A valid input also clears an earlier error before closing. Pressing again with the same error
// emits nothing, since the text has not changed.
void DeleteAccountDialogModel::confirmDelete() {
  const QString error = isValid() ? QString() : l10n::Messages().deleteAccountInputError();
  if (error != error_) {
    error_ = error;
    emit errorChanged();
  }
  if (error.isEmpty()) close(true);
}

ui::DialogContent deleteAccountDialogContent(DeleteAccountDialogModel& model) {
  QVariantMap properties;
  properties.insert(QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(&model));
  return {ui::DialogKey::deleteAccount, properties};
}

QCoro::Task<std::optional<bool>> showDeleteAccountDialog(std::shared_ptr<ui::DialogPresenter> presenter,
                                                         ui::ViewContextPtr context) {
  // Lives until the dialog has closed, whichever way; then it is released.
  const std::shared_ptr<DeleteAccountDialogModel> model = ui::makeDialogModel<DeleteAccountDialogModel>();
  ui::DialogBuilder builder = [model](ui::ViewContext&) { return deleteAccountDialogContent(*model); };
  const ui::DialogRoute route{.barrierDismissible = false, .canPop = true};
  auto shown = presenter->showDialog(builder, route, context);
  const std::optional<QVariant> result = co_await std::move(shown);
  std::optional<bool> answer;
  // A missing or invalid QVariant leaves the answer empty, so a dialog closed without a button is
  // not mistaken for Cancel's false.
  if (result && result->isValid()) answer = result->toBool();
  co_return answer;
}

}  // namespace qirvo::account
