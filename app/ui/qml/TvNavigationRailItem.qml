import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Qirvo.Ui

// One destination of the TV rail: a 56-square tile, filled when selected or
// focused, the focus border and a stronger glow while focused, zoomed about
// its centre (1.35 selected and focused, 1.2 focused, 1.15 selected). The
// activation keys and a tap both run `chosen`.
TvFocusable {
    id: item

    required property string icon
    required property string text
    property bool current: false
    // Runs on the activation keys and on a tap.
    signal chosen()

    readonly property bool lit: current || focused
    readonly property color ink: lit ? ColorScheme.color("onPrimaryContainer") : ColorScheme.color("onSurfaceVariant")

    width: 56
    height: 56
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selectable: true
    Accessible.selected: current
    Accessible.focusable: true
    Accessible.onPressAction: item.chosen()
    scale: current && focused ? 1.35 : focused ? 1.2 : current ? 1.15 : 1.0
    onSelected: item.chosen()

    Behavior on scale {
        NumberAnimation { duration: 200; easing.type: Easing.Bezier; easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1.0, 1.0] }
    }

    RectangularGlow {
        anchors.fill: tile
        visible: item.lit
        glowRadius: item.focused ? 8 : 4
        spread: item.focused ? 0.2 : 0.1
        cornerRadius: tile.radius + glowRadius
        color: Qt.alpha(ColorScheme.color("primary"), item.focused ? 0.4 : 0.2)
    }
    Rectangle {
        id: tile
        objectName: "tvRailTile"
        anchors.fill: parent
        radius: 16
        color: item.lit ? ColorScheme.color("primaryContainer") : "transparent"
        border.width: item.focused ? 3 : 0
        border.color: ColorScheme.color("primary")
        Behavior on color {
            ColorAnimation { duration: 200; easing.type: Easing.Bezier; easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1.0, 1.0] }
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 6
            spacing: 2
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: item.icon
                font.family: Icons.family
                font.pixelSize: 24
                color: item.ink
            }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: item.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11
                font.weight: item.lit ? Font.DemiBold : Font.Normal
                color: item.ink
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: item.chosen()
    }
}
