import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The input of a text or number field; "Confirm" stores what was typed.
AdaptiveSheetScaffold {
    id: sheet

    required property PluginConfigEditorModel editor
    required property string key
    property bool multi: false
    property bool numeric: false

    objectName: "configTextSheet"
    title: editor.fieldLabel(key)
    actions: [
        Button {
            objectName: "confirmButton"
            highlighted: true
            text: Messages.confirm
            onClicked: {
                if (sheet.numeric)
                    sheet.editor.submitNumber(sheet.key, input.text);
                else
                    sheet.editor.submitText(sheet.key, input.text);
                sheet.close();
            }
        }
    ]

    Column {
        x: 16
        width: parent.width - 32
        spacing: 4
        Row {
            width: parent.width
            TextField {
                id: input
                objectName: "fieldInput"
                width: parent.width - suffix.width
                text: sheet.editor.initialText(sheet.key)
                placeholderText: sheet.editor.fieldPlaceholder(sheet.key)
                focus: true
                inputMethodHints: sheet.numeric ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                validator: RegularExpressionValidator { regularExpression: sheet.numeric ? /[\d.-]*/ : /.*/ }
                Component.onCompleted: forceActiveFocus()
            }
            Label {
                id: suffix
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.editor.fieldSuffix(sheet.key)
                textFormat: Text.PlainText
            }
        }
        Label {
            width: parent.width
            visible: text !== ""
            text: sheet.editor.fieldDescription(sheet.key)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }
}
