// The one table of the app's dialog components: every dialog key and the QML
// file that draws it, whichever module holds that file. The navigator resolves
// a dialog's key here when it pushes the dialog's route.
//
//   std::optional<QUrl> url = dialogComponent(DialogKey::confirm);
//   // "qrc:/Qirvo/Ui/qml/ConfirmDialog.qml"; none for a key the table lacks
#pragma once

#include <QUrl>
#include <optional>
#include <vector>

#include "app/ui/ports/dialog_key.h"

namespace qirvo::ui {

// The component of the key; none for a key without a row (a value outside the
// enumeration, or one the table was not given).
std::optional<QUrl> dialogComponent(DialogKey key);

// The component of a dialog about to be shown: as dialogComponent, but a key
// without a row is logged, as one error line.
std::optional<QUrl> resolveDialogComponent(DialogKey key);

// The keys of the enumeration that have no row in the table, in key order.
std::vector<DialogKey> unmappedDialogKeys();

}  // namespace qirvo::ui
