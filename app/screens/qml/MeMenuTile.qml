import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// One TV tile of the settings menu: the icon (a ring while busy), the title
// over the subtitle, a chevron for entries that open a page; focusable, the
// activation keys and a tap both activate it (a busy tile ignores both).
TvFocusable {
    id: tile

    required property var entry
    signal activatedEntry()

    objectName: "me-tile-" + entry.key
    Accessible.role: Accessible.Button
    Accessible.name: entry.title
    Accessible.onPressAction: if (!tile.entry.busy) tile.activatedEntry()
    onSelected: if (!tile.entry.busy) tile.activatedEntry()

    readonly property color iconColour: tile.entry.destructive ? ColorScheme.color("error")
        : tile.focused ? ColorScheme.color("primary") : ColorVariants.at(ColorScheme.color("onSurface"), 0.85)

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: ColorScheme.color("surfaceContainerHigh")
        border.width: 3
        border.color: tile.focused ? ColorScheme.color("primary") : "transparent"
        Behavior on border.color {
            ColorAnimation { duration: 200; easing.type: Easing.Bezier; easing.bezierCurve: [0.215, 0.61, 0.355, 1, 1, 1] }
        }
    }
    Row {
        x: 14
        width: parent.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            Label {
                visible: !tile.entry.busy
                font.family: Icons.family
                font.pixelSize: 20
                text: tile.entry.icon
                color: tile.iconColour
            }
            BusyIndicator {
                objectName: "me-tile-busy"
                anchors.fill: parent
                visible: tile.entry.busy
                running: visible
            }
        }
        Column {
            width: parent.width - 30 - (tile.entry.hasPage ? 28 : 0)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: tile.entry.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: tile.entry.destructive ? ColorScheme.color("error") : ColorScheme.color("onSurface")
            }
            Text {
                visible: tile.entry.hasSubtitle
                width: parent.width
                text: tile.entry.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: ColorVariants.at(ColorScheme.color("onSurface"), 0.8)
            }
        }
        Label {
            visible: tile.entry.hasPage
            anchors.verticalCenter: parent.verticalCenter
            font.family: Icons.family
            font.pixelSize: 18
            text: Icons.glyph(0xE15F)
            // Follows the text direction.
            LayoutMirroring.enabled: Qt.locale().textDirection === Qt.RightToLeft
            transform: Scale { origin.x: 9; xScale: Qt.locale().textDirection === Qt.RightToLeft ? -1 : 1 }
            color: tile.focused ? ColorScheme.color("primary") : ColorVariants.at(ColorScheme.color("onSurface"), 0.8)
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: tile.entry.busy ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: if (!tile.entry.busy) tile.activatedEntry()
    }
}
