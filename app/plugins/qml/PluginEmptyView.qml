import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A large icon over a message (and an optional second line), centred, muted.
Column {
    id: empty

    property int icon: 0xF03F
    property string text
    property string detail

    spacing: 8

    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        font.family: Icons.family
        font.pixelSize: 64
        text: Icons.glyph(empty.icon)
        color: ColorScheme.color("onSurfaceVariant")
    }
    Label {
        objectName: "emptyText"
        anchors.horizontalCenter: parent.horizontalCenter
        text: empty.text
        textFormat: Text.PlainText
        color: ColorScheme.color("onSurfaceVariant")
    }
    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: empty.detail !== ""
        text: empty.detail
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: ColorScheme.color("onSurfaceVariant")
    }
}
