import QtQuick
import Qirvo.Ui

// The value of one field of a web form: the label as its hint, obscured for
// a password; Enter closes with what was typed. A dialog of the TV layout:
// the field is a TvTextField.
AppDialog {
    id: dialog

    // The same object as the frame's model, by its own type.
    required property WebFieldInputDialogModel field

    objectName: "webFieldInputDialog"

    TvTextField {
        objectName: "webFieldInput"
        width: parent.width
        text: dialog.field ? dialog.field.text : ""
        hint: dialog.field ? dialog.field.hint : ""
        obscured: dialog.field ? dialog.field.obscured : false
        focus: true
        onEdited: value => dialog.field.text = value
        onAccepted: dialog.field.submitText(text)
    }
}
