import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A tag on the TV forms: a small rounded label, muted, without icon.
Rectangle {
    id: tagLabel

    property string label

    objectName: "tvPluginTagLabel"
    implicitWidth: text.implicitWidth + 16
    implicitHeight: 22
    radius: 6
    color: ColorScheme.color("surfaceContainerHighest")

    Label {
        id: text
        anchors.centerIn: parent
        text: tagLabel.label
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: ColorScheme.color("onSurfaceVariant")
    }
}
