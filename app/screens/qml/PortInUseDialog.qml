import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Screens

// The port the core could not listen on, two suggestions and the DNS note;
// "Got it" or a tap outside closes it.
AppDialog {
    id: dialog

    // The core's error line, as the opener hands it.
    property string message
    readonly property PortInUseDialogViewModel port: dialogModel as PortInUseDialogViewModel

    objectName: "portInUseDialog"
    dialogModel: PortInUseDialogViewModel {
        errorText: dialog.message
    }

    Column {
        width: parent.width
        spacing: 0

        Label {
            objectName: "portInUseMessage"
            width: parent.width
            text: dialog.port?.text ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
        }
        Item { width: 1; height: 16 }
        Label {
            width: parent.width
            text: dialog.port?.actionsTitle ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.Medium
        }
        Item { width: 1; height: 8 }
        Repeater {
            model: dialog.port?.suggestions ?? []
            delegate: Item {
                id: suggestion
                required property var modelData
                required property int index
                objectName: "portInUseSuggestion" + index
                width: parent.width
                height: suggestionRow.implicitHeight + 8
                Row {
                    id: suggestionRow
                    width: parent.width
                    spacing: 8
                    Label {
                        text: suggestion.modelData.icon
                        font.family: "Material Icons"
                        font.pixelSize: 16
                        color: ColorScheme.color("secondary")
                    }
                    Label {
                        width: parent.width - 24
                        text: suggestion.modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                    }
                }
            }
        }
        Item { width: 1; height: 16 }
        Rectangle {
            objectName: "portInUseNote"
            width: parent.width
            height: noteRow.implicitHeight + 24
            radius: 8
            color: ColorScheme.color("surfaceContainerHighest")
            Row {
                id: noteRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                Label {
                    text: dialog.port?.noteIcon ?? ""
                    font.family: "Material Icons"
                    font.pixelSize: 20
                    color: ColorScheme.color("primary")
                }
                Label {
                    width: parent.width - 28
                    text: dialog.port?.note ?? ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                }
            }
        }
    }
}
