import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// The entry dialog of the list editors: the key field (when the editor has
// keys, up to 2 lines) over the value field (up to 3 lines), each labelled
// and showing its error once edited; Confirm checks both.
AppDialog {
    id: dialog

    // The same object as the frame's model, by its own type.
    required property KeyValueDialogModel entry

    objectName: "keyValueDialog"

    Column {
        objectName: "kv-form-" + (dialog.entry ? dialog.entry.formKey : 0)
        width: parent.width
        spacing: 16

        OutlinedTextField {
            objectName: "kv-key"
            visible: dialog.entry !== null && dialog.entry.hasKey
            width: parent.width
            maxLines: 2
            hint: dialog.entry ? dialog.entry.keyLabel : ""
            text: dialog.entry ? dialog.entry.keyText : ""
            error: dialog.entry ? dialog.entry.keyError : ""
            focus: visible
            onEdited: value => dialog.entry.keyText = value
            onAccepted: dialog.entry.confirm()
        }
        OutlinedTextField {
            objectName: "kv-value"
            width: parent.width
            maxLines: 3
            hint: dialog.entry ? dialog.entry.valueLabel : ""
            text: dialog.entry ? dialog.entry.valueText : ""
            error: dialog.entry ? dialog.entry.valueError : ""
            focus: dialog.entry !== null && !dialog.entry.hasKey
            onEdited: value => dialog.entry.valueText = value
            onAccepted: dialog.entry.confirm()
        }
    }
}
