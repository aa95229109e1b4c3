import QtQuick
import Qirvo.Ui

// The text field of the TV forms: Arrow Down and Arrow Up leave it for the
// next and the previous control of the tab chain, so a remote can walk a form;
// every other key is the field's.
OutlinedTextField {
    id: field

    objectName: "tvTextField"
    // In the tab chain itself, so the arrows find its neighbours.
    activeFocusOnTab: true
    TvFocus.node: true

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
            event.accepted = TvFocusTraversal.focusNextInChain(field, event.key === Qt.Key_Down);
        }
    }
}
