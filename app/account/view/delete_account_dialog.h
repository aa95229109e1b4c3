#pragma once
// The two-step confirmation of an account deletion: the user must type the
// confirmation sentence of the language shown. Validated only when Confirm
// Delete is pressed; an invalid input keeps the dialog open with the error
// under it. A tap outside does not close it.
//
//   std::optional<bool> answer = co_await showDeleteAccountDialog(presenter, context);
//   // true only after Confirm Delete with a valid sentence
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

#include "app/ui/dialogs/app_dialog.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::ui {
class DialogPresenter;
}

namespace qirvo::account {

inline constexpr double kDeleteAccountDialogWidth = 420;
inline constexpr int kDeleteAccountInputMaxLines = 3;

class DeleteAccountDialogModel : public ui::AppDialogModel {
  Q_OBJECT
  Q_PROPERTY(QString warning READ warning CONSTANT)            // medium weight
  Q_PROPERTY(QString finalWarning READ finalWarning CONSTANT)  // bold
  Q_PROPERTY(QString instruction READ instruction CONSTANT)    // 13 px, muted
  Q_PROPERTY(QString inputHint READ inputHint CONSTANT)
  Q_PROPERTY(int inputMaxLines READ inputMaxLines CONSTANT)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)  // empty: none shown

 public:
  explicit DeleteAccountDialogModel(QObject* parent = nullptr);

  QString warning() const;
  QString finalWarning() const;
  // The hint, a full-width colon, and the quoted sentence on a line of its own.
  QString instruction() const;
  QString inputHint() const;
  int inputMaxLines() const { return kDeleteAccountInputMaxLines; }
  // The sentence of the current language.
  QString confirmationSentence() const { return sentence_; }

  QString text() const { return text_; }
  void setText(const QString& text);
  QString error() const { return error_; }

  // The input with its surrounding white space removed equals the sentence.
  bool isValid() const;
  // Closes with true when valid; otherwise shows the error and stays open.
  Q_INVOKABLE void confirmDelete();
  Q_INVOKABLE void cancel() { close(false); }

 signals:
  void textChanged();
  void errorChanged();

 private:
  QString sentence_;
  QString text_;
  QString error_;
};

ui::DialogContent deleteAccountDialogContent(DeleteAccountDialogModel& model);

// True from Confirm Delete, false from Cancel, none when closed another way.
QCoro::Task<std::optional<bool>> showDeleteAccountDialog(std::shared_ptr<ui::DialogPresenter> presenter,
                                                         ui::ViewContextPtr context);

}  // namespace qirvo::account
