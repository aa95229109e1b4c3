import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A statistic tile: the icon, the value in bold (shrunk to fit when asked) and
// the caption, centred on a raised rounded surface.
Item {
    id: chip

    property string label
    property string value
    property string icon
    property bool fitValue: false

    objectName: "userStatChip"
    implicitWidth: 120
    implicitHeight: surface.implicitHeight

    CardLooks {
        id: looks
    }

    Rectangle {
        id: shadow
        anchors.fill: surface
        anchors.topMargin: 2
        radius: 12
        color: ColorVariants.at(ColorScheme.color("shadow"), 0.08)
    }
    Rectangle {
        id: surface
        objectName: "userStatChipSurface"
        width: chip.width
        implicitHeight: column.implicitHeight + 24
        height: Math.max(implicitHeight, chip.height)
        radius: 12
        antialiasing: true
        clip: true
        color: ColorScheme.color(looks.statChipSurface(ColorScheme.dark))

        Column {
            id: column
            x: 12
            y: 12
            width: parent.width - 24
            Label {
                objectName: "userStatChipIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: chip.icon !== ""
                text: chip.icon
                font.family: Icons.family
                font.pixelSize: 24
                color: ColorScheme.color("primary")
            }
            Item { width: 1; height: 8 }
            Label {
                objectName: "userStatChipValue"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: chip.value
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.Bold
                maximumLineCount: 2
                wrapMode: chip.fitValue ? Text.NoWrap : Text.Wrap
                elide: Text.ElideRight
                fontSizeMode: chip.fitValue ? Text.HorizontalFit : Text.FixedSize
                minimumPixelSize: 8
                color: ColorScheme.color("onSurface")
            }
            Item { width: 1; height: 4 }
            Label {
                objectName: "userStatChipLabel"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: chip.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
        }
    }
}
