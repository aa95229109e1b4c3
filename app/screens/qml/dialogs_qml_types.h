// The C++ types of the language page and the left dialogs as QML sees them
// (`import Qirvo.Screens`).
#pragma once

#include <QtQml/qqmlregistration.h>

#include "app/screens/dialogs/core_error_dialog.h"
#include "app/screens/dialogs/language_page.h"
#include "app/screens/dialogs/port_in_use_dialog.h"
#include "app/screens/dialogs/update_dialog_view.h"

namespace qirvo::screens::qml {

struct LanguagePageModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::LanguagePageModel)
  QML_NAMED_ELEMENT(LanguagePageModel)
};

struct CoreErrorDialogModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::CoreErrorDialogModel)
  QML_NAMED_ELEMENT(CoreErrorDialogModel)
};

struct PortInUseDialogViewModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::PortInUseDialogViewModel)
  QML_NAMED_ELEMENT(PortInUseDialogViewModel)
};

struct UpdateDialogViewModelForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::screens::UpdateDialogViewModel)
  QML_NAMED_ELEMENT(UpdateDialogViewModel)
};

}  // namespace qirvo::screens::qml
