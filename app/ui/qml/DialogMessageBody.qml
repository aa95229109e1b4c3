import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A message in a box 300 wide and at most 240 high; a long one scrolls inside
// it, and its text can be selected and copied.
Flickable {
    id: body

    property string message
    property real maxHeight: 240

    objectName: "dialogMessageBody"
    implicitWidth: 300
    width: 300
    height: Math.min(text.implicitHeight, maxHeight)
    contentWidth: width
    contentHeight: text.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    TextEdit {
        id: text
        objectName: "dialogMessage"
        width: body.width
        text: body.message
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: ColorScheme.color("onSurface")
    }
}
