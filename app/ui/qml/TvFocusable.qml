import QtQuick
import Qirvo.Ui

// A focusable wrapper of the TV forms: the activation keys (Select, Return,
// keypad Enter; key-down, not repeats) run `selected`; every other key goes on
// to the focus handling, so the arrows keep moving focus. The content reads
// `focused` to draw itself.
//
//   TvFocusable { onSelected: model.open(); Label { color: parent.focused ? ... } }
FocusScope {
    id: focusable

    property bool autofocus: false
    readonly property bool focused: activeFocus

    signal selected()

    activeFocusOnTab: true
    focus: autofocus
    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
    TvFocus.node: true

    Keys.onPressed: event => {
        if (TvFocusTraversal.isActivation(event.key, event.isAutoRepeat)) {
            event.accepted = true;
            focusable.selected();
        }
    }
}
