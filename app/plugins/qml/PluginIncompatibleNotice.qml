import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The plugin needs a newer app: a warning icon and the message, in the error colour.
Row {
    id: notice

    property string message

    objectName: "pluginIncompatibleNotice"
    spacing: 4

    Label {
        font.family: Icons.family
        font.pixelSize: 14
        text: Icons.glyph(0xF02A0)
        color: ColorScheme.color("error")
    }
    Label {
        objectName: "noticeText"
        width: notice.width - 18
        text: notice.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ColorScheme.color("error")
    }
}
