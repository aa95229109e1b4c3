import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// An empty list's message, centred in the space it is given, medium title in bold.
Item {
    id: placeholder

    property string text

    objectName: "emptyPlaceholder"
    implicitWidth: message.implicitWidth
    implicitHeight: message.implicitHeight

    Label {
        id: message
        objectName: "emptyPlaceholderText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, placeholder.width)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: placeholder.text
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.Bold
        color: ColorScheme.color("onSurfaceVariant")
    }
}
