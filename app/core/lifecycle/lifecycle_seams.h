#pragma once
// What the core lifecycle hands to other parts of the application: the system
// DNS bookkeeping that must catch up once a core is set up, and the core error
// dialog.
#include <QCoroTask>
#include <QString>

#include <optional>

#include "app/ui/ports/view_context.h"

namespace qirvo::core {

// The macOS DNS manager as the lifecycle sees it.
class DnsReconciler {
 public:
  virtual ~DnsReconciler() = default;
  // Loads the saved DNS leases once, marks the core ready for DNS changes and
  // then, on the manager's own queue, captures the system DNS again or restores
  // what is pending.
  virtual QCoro::Task<> reconcile() = 0;
};

// Shows the one core error dialog (a second request while it is open is
// dropped) and waits until it is closed.
class CoreErrorDialogPresenter {
 public:
  virtual ~CoreErrorDialogPresenter() = default;
  virtual QCoro::Task<> showCoreErrorDialog(ui::ViewContextPtr context, QString detail, QString message,
                                            std::optional<QString> hint = std::nullopt) = 0;
};

}  // namespace qirvo::core
