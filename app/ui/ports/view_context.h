// A place in the view tree (a page, a dialog, a row): what dialogs and
// transient messages are shown over. The view layer implements it; code that
// holds one across a suspension asks mounted() before using it again.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/ui/ports/dialog_key.h"

namespace qirvo::state {
class ProviderContainer;
}

namespace qirvo::ui {

struct AppMessageOptions {
  std::optional<QString> id = std::nullopt;  // a given id replaces the message that carries it
  bool autoDismiss = true;
  bool showProgress = false;
  std::optional<double> progress = std::nullopt;  // none: an indeterminate bar
};

// The app-wide overlay of transient messages.
class AppMessageOverlay {
 public:
  virtual ~AppMessageOverlay() = default;
  // The id of the message that now carries the text.
  virtual QString show(const QString& text, const AppMessageOptions& options = {}) = 0;
  virtual void dismiss(const QString& id) = 0;
};

// How a dialog's route may be closed besides the dialog's own actions.
struct DialogRoute {
  bool barrierDismissible = true;  // a tap outside closes it (with no result)
  bool canPop = true;              // back and escape close it
};

// A dialog's view: the key of its component (the view layer's dialog registry
// knows the component) and the properties it starts with. The component closes
// the dialog with a result, or with none.
struct DialogContent {
  DialogKey key = DialogKey::message;
  QVariantMap properties;
};

class ViewContext;
using DialogBuilder = std::function<DialogContent(ViewContext& dialogContext)>;

class ViewContext {
 public:
  virtual ~ViewContext() = default;
  // False once the view this context belongs to has left the tree.
  virtual bool mounted() const = 0;
  // The nearest message overlay above this context, or none.
  virtual AppMessageOverlay* messageOverlay() const = 0;
  // Pushes a modal dialog route onto the navigator nearest to this context;
  // completes with the dialog's result, none when it was dismissed.
  virtual QCoro::Task<std::optional<QVariant>> pushDialog(DialogContent content, DialogRoute route) = 0;
  // Builds the dialog and shows it; a navigator builds it in the context of the
  // dialog's own route.
  virtual QCoro::Task<std::optional<QVariant>> pushBuiltDialog(DialogBuilder builder, DialogRoute route);
  // The provider container above this context, or none (invalidateProvider).
  virtual state::ProviderContainer* providerContainer() const { return nullptr; }
};

using ViewContextPtr = std::shared_ptr<ViewContext>;

// Builds a dialog's content once its route exists, with the dialog's own context.

// Shows the text as a transient message in the overlay above the context;
// nothing when there is no overlay.
void showAppMessage(const ViewContext& context, const QString& text);

// The one way a dialog is shown: on the navigator nearest to the context.
QCoro::Task<std::optional<QVariant>> showAppDialog(ViewContext& context, DialogContent content, DialogRoute route = {});

}  // namespace qirvo::ui
