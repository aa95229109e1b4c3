import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Screens

// The ports editor: the mixed port, and behind the expand button the four
// others; each field shows its error once edited (or once Submit found it
// wrong), Enter submits.
AppDialog {
    id: dialog

    // The same object as the frame's model, by its own type.
    required property PortSettingsPageModel ports

    objectName: "portSettingsPage"

    Column {
        width: parent.width
        spacing: 16

        Column {
            id: fields
            objectName: "port-form-" + (dialog.ports ? dialog.ports.formKey : 0)
            width: parent.width
            spacing: 24
            clip: true
            Behavior on height {
                NumberAnimation { duration: 200; easing.type: Easing.Bezier; easing.bezierCurve: [0.25, 0.46, 0.45, 0.94, 1, 1] }
            }
            Repeater {
                model: dialog.ports ? dialog.ports.labels.length : 0
                OutlinedTextField {
                    id: field
                    required property int index
                    objectName: "port-field-" + index
                    visible: index === 0 || (dialog.ports !== null && dialog.ports.expanded)
                    width: fields.width
                    maxLines: 1
                    hint: dialog.ports ? dialog.ports.labels[index] : ""
                    text: dialog.ports ? dialog.ports.texts[index] : ""
                    error: dialog.ports ? dialog.ports.errors[index] : ""
                    focus: index === 0
                    onEdited: value => dialog.ports.setText(field.index, value)
                    onAccepted: dialog.ports.submit()
                }
            }
        }

        Button {
            objectName: "port-expand"
            flat: false
            highlighted: true
            font.family: Icons.family
            font.pixelSize: 22
            text: Icons.glyph(0xE246)
            rotation: dialog.ports && dialog.ports.expanded ? 180 : 0
            Behavior on rotation {
                NumberAnimation { duration: 200 }
            }
            Accessible.name: "expand"
            onClicked: dialog.ports.toggleMore()
        }
    }
}
