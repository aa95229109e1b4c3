import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// One tag of a plugin: its icon and label in muted colours.
Rectangle {
    id: chip

    property string label
    property int icon: 0
    property bool mirrored: false

    objectName: "pluginTagChip"
    implicitWidth: row.implicitWidth + 16
    implicitHeight: 24
    radius: 12
    color: ColorScheme.color("surfaceContainerHigh")

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Label {
            anchors.verticalCenter: parent.verticalCenter
            font.family: Icons.family
            font.pixelSize: 14
            text: Icons.glyph(chip.icon)
            color: ColorScheme.color("onSurfaceVariant")
            transform: Scale {
                origin.x: 7
                xScale: chip.mirrored && chip.LayoutMirroring.enabled ? -1 : 1
            }
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }
}
