import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// Our outlined field: corners of 4, a suffix at its end, the error text in
// the error colour under it; one to `maxLines` lines, Enter accepts. A focus scope,
// so that giving the field focus gives it to its input.
FocusScope {
    id: field

    property alias text: input.text
    property string suffix
    property string error
    property bool obscured: false
    property string hint
    // The box grows with the text up to this many lines.
    property int maxLines: 5

    signal edited(string value)
    signal accepted()

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: field.width
        spacing: 4

        Rectangle {
            width: field.width
            height: Math.max(56, Math.min(input.contentHeight, field.maxLines * input.font.pixelSize * 1.4) + 32)
            radius: 4
            color: "transparent"
            border.width: input.activeFocus ? 2 : 1
            border.color: field.error !== "" ? ColorScheme.color("error")
                          : input.activeFocus ? ColorScheme.color("primary") : ColorScheme.color("outline")

            TextInput {
                id: input
                objectName: "fieldInput"
                anchors.left: parent.left
                anchors.right: suffixLabel.left
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                focus: true
                wrapMode: field.obscured ? TextInput.NoWrap : TextInput.WrapAnywhere
                echoMode: field.obscured ? TextInput.Password : TextInput.Normal
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                color: ColorScheme.color("onSurface")
                selectByMouse: true
                clip: true
                onTextEdited: field.edited(text)
                onAccepted: field.accepted()
            }
            Label {
                objectName: "fieldHint"
                anchors.left: input.left
                anchors.verticalCenter: parent.verticalCenter
                visible: input.text === "" && field.hint !== ""
                text: field.hint
                textFormat: Text.PlainText
                opacity: 0.6
            }
            Label {
                id: suffixLabel
                objectName: "fieldSuffix"
                anchors.right: parent.right
                anchors.rightMargin: field.suffix !== "" ? 16 : 0
                anchors.verticalCenter: parent.verticalCenter
                text: field.suffix
                textFormat: Text.PlainText
            }
        }
        Label {
            objectName: "fieldError"
            width: field.width
            visible: field.error !== ""
            leftPadding: 16
            text: field.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ColorScheme.color("error")
            font.pixelSize: 12
        }
    }
}
