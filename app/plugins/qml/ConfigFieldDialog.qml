import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// One setting's dialog on the TV configuration page: the options of a choice
// (the chosen one focused) or of a checklist (the first focused, each toggle
// stored at once), or a line of text or of a number, checked as it changes;
// the frame draws "Cancel" and "Confirm".
AppDialog {
    id: dialog

    // The same object as the frame's model, by its own type.
    required property ConfigFieldDialogModel field
    readonly property bool choice: field !== null && (field.kind === "select" || field.kind === "multiselect")

    objectName: "configFieldDialog"

    Column {
        objectName: "configFieldOptions"
        visible: dialog.choice
        width: 400

        Repeater {
            model: dialog.choice ? dialog.field.options : []
            delegate: OptionListTile {
                id: option
                required property var modelData
                required property int index
                objectName: "configOption" + index
                width: 400
                label: modelData.label
                subtitle: modelData.description
                selected: dialog.field.kind === "select" && modelData.selected
                autofocus: index === dialog.field.focusedOption
                trailing: dialog.field.kind === "multiselect" ? checkBox : null
                onTapped: dialog.field.activateOption(index)
                Component {
                    id: checkBox
                    CheckBox {
                        objectName: "configOptionCheck"
                        // Shows the state; the row's activation toggles it.
                        checked: option.modelData.selected
                        checkable: false
                        focusPolicy: Qt.NoFocus
                    }
                }
            }
        }
    }

    Column {
        objectName: "configFieldInput"
        visible: !dialog.choice
        width: parent.width
        spacing: 4

        Row {
            width: parent.width
            spacing: 8
            TextField {
                id: input
                objectName: "fieldInput"
                width: parent.width - suffix.width - (suffix.text !== "" ? 8 : 0)
                focus: !dialog.choice
                text: dialog.field?.initialText ?? ""
                placeholderText: dialog.field?.placeholder ?? ""
                readonly property bool numeric: dialog.field?.kind === "number"
                inputMethodHints: numeric ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                validator: RegularExpressionValidator { regularExpression: input.numeric ? /[\d.-]*/ : /.*/ }
                TvFocus.node: true
                onTextEdited: dialog.field.textEdited(text)
                Component.onCompleted: if (!dialog.choice) forceActiveFocus()
            }
            Label {
                id: suffix
                anchors.verticalCenter: parent.verticalCenter
                text: dialog.field?.suffix ?? ""
                textFormat: Text.PlainText
            }
        }
        Label {
            objectName: "fieldError"
            width: parent.width
            visible: text !== ""
            text: dialog.field?.errorText ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ColorScheme.color("error")
        }
        Label {
            width: parent.width
            visible: text !== ""
            text: dialog.field?.description ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }
}
