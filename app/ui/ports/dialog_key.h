// The dialogs of the app, by name. Code without a view names the dialog it
// shows by its key; the view layer's dialog registry maps each key to its
// component, so no URL of a view reaches the layers below it.
#pragma once

#include "app/state/enums/enum_kit.h"

namespace qirvo::ui {

QIRVO_ENUM(DialogKey,
           confirm,        // a question with Cancel and a confirming action
           message,        // a message with one acknowledging action
           options,        // a choice among options
           textInput,      // a line of text
           webFieldInput,  // a value for a web page's field
           sheetBody,      // a sheet's or secondary page's frame around its content
           deleteAccount,  // the two-step confirmation of an account deletion
           coreError,      // the core stopped with an error
           portInUse,      // a port the core needs is taken
           update,         // a new version of the app
           scanToVisit,    // a web address as a QR code
           qrLogin,        // signing in by a QR code that a phone approves
           tvPlugin,       // a plugin's details and actions on TV
           configField,    // one plugin setting's choice or input on TV
           portSettings,   // the core's listener ports
           keyValue,       // an entry of a list editor (a key and a value, or a value)
           runtimeCrash)   // an error recorded while the app runs

}  // namespace qirvo::ui
