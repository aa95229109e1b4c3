import QtQuick
import Qirvo.Ui

// A text for one setting: an outlined field with its suffix and, once the
// user has typed or submitted, its error under it. Enter submits. On TV the
// field is a TvTextField, which the arrow keys leave for the buttons.
AppDialog {
    id: dialog

    // The same object as the frame's model, by its own type.
    required property TextInputDialogModel input

    objectName: "textInputDialog"

    Column {
        width: parent.width
        spacing: 16

        Loader {
            width: parent.width
            focus: true
            sourceComponent: dialog.input && dialog.input.tv ? tvField : plainField
        }
    }

    Component {
        id: plainField
        OutlinedTextField {
            objectName: "textInputField"
            text: dialog.input ? dialog.input.text : ""
            suffix: dialog.input ? dialog.input.suffix : ""
            error: dialog.input ? dialog.input.error : ""
            focus: true
            onEdited: value => dialog.input.text = value
            onAccepted: dialog.input.submit()
        }
    }
    Component {
        id: tvField
        TvTextField {
            objectName: "textInputField"
            text: dialog.input ? dialog.input.text : ""
            suffix: dialog.input ? dialog.input.suffix : ""
            error: dialog.input ? dialog.input.error : ""
            focus: true
            onEdited: value => dialog.input.text = value
            onAccepted: dialog.input.submit()
        }
    }
}
