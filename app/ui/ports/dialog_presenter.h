// How code without a view of its own shows a message or a dialog: through the
// presenter of the UI context, which knows whether dialogs can be shown.
#pragma once

#include <QString>
#include <QVariant>
#include <QCoroTask>
#include <optional>

#include "app/ui/ports/view_context.h"

namespace qirvo::ui {

class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;

  // Whether dialogs could be shown when this presenter was made.
  virtual bool isAvailable() const = 0;
  // A transient message; an empty text does nothing. Never throws.
  virtual void showMessage(const QString& text) = 0;
  // Completes with the dialog's result, or none when it was dismissed or could
  // not be shown. Without a context the navigator's current one is used.
  virtual QCoro::Task<std::optional<QVariant>> showDialog(DialogBuilder builder, DialogRoute route = {},
                                                          ViewContextPtr context = nullptr) = 0;
  // A confirmation titled "tip" unless a title is given, with "Cancel" (false)
  // and the confirm label, "Confirm" unless given (true); none when dismissed
  // or not shown.
  virtual QCoro::Task<std::optional<bool>> confirm(QString message, std::optional<QString> title = std::nullopt,
                                                   std::optional<QString> confirmLabel = std::nullopt) = 0;
};

// The presenter of a process whose navigator is not attached: every request
// is dropped with the "NAV" warning.
class UnattachedDialogPresenter final : public DialogPresenter {
 public:
  bool isAvailable() const override { return false; }
  void showMessage(const QString& text) override;
  QCoro::Task<std::optional<QVariant>> showDialog(DialogBuilder builder, DialogRoute route,
                                                  ViewContextPtr context) override;
  QCoro::Task<std::optional<bool>> confirm(QString message, std::optional<QString> title,
                                           std::optional<QString> confirmLabel) override;
};

// The "NAV" warning of a request made while no dialog can be shown.
void logDialogUnavailable();

}  // namespace qirvo::ui
