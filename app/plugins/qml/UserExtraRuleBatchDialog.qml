import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// Many rule lines at once; it closes only when every line was accepted, and
// otherwise lists the refused lines in a tinted panel.
AdaptiveSheetScaffold {
    id: sheet

    required property UserExtraRuleBatchDialogModel model

    objectName: "batchDialog:" + sheetType
    // As wide as the side sheet may be.
    implicitWidth: 520
    title: model.title
    actions: [
        Button {
            objectName: "confirmButton"
            highlighted: true
            text: Messages.confirm
            onClicked: sheet.model.confirm()
        }
    ]

    Column {
        x: 16
        width: parent.width - 32
        spacing: 8
        bottomPadding: 16

        Label {
            width: parent.width
            text: Messages.userExtraRulesBatchInputHelper
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
        Label {
            text: Messages.userExtraRulesBatchInputLabel
            font.weight: 600
        }
        TextArea {
            objectName: "batchText"
            width: parent.width
            height: Math.max(implicitHeight, 140)
            focus: true
            wrapMode: TextEdit.WrapAnywhere
            placeholderText: Messages.userExtraRulesBatchInputExample
            text: sheet.model.text
            onTextChanged: if (text !== sheet.model.text) sheet.model.text = text
        }
        Label {
            objectName: "batchError"
            width: parent.width
            visible: text !== ""
            text: sheet.model.errorText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ColorScheme.color("error")
        }
        Rectangle {
            objectName: "batchErrorPanel"
            visible: sheet.model.hasLineErrors
            width: parent.width
            height: visible ? errors.implicitHeight + 24 : 0
            radius: 8
            color: ColorScheme.color("errorContainer")
            Column {
                id: errors
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 4
                Label {
                    text: Messages.userExtraRulesImportErrorTitle
                    font.weight: 600
                    color: ColorScheme.color("onErrorContainer")
                }
                Repeater {
                    model: sheet.model.lineErrors
                    delegate: Label {
                        required property string modelData
                        objectName: "lineError"
                        width: errors.width
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: ColorScheme.color("onErrorContainer")
                    }
                }
            }
        }
    }
}
