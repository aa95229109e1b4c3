import QtQuick
import Qirvo.Ui

// The focus look of the TV account cards, over the card's own surface: while
// focused the TV focus border (primary, 3 px, inside) and a glow of the primary
// at 30 % (blur 12, spread 1); unfocused a transparent border. Both change over
// 200 ms on the ease-out cubic.
Item {
    id: frame

    property bool focused: false
    property real radius: 16
    // The ease-out cubic (0.215, 0.61, 0.355, 1.0).
    readonly property var easeOutCubic: [0.215, 0.61, 0.355, 1.0, 1.0, 1.0]

    objectName: "accountTvFocusFrame"

    component GlowRing: Rectangle {
        required property int step
        required property bool shown
        anchors.fill: parent
        anchors.margins: -(1 + step * 2)
        radius: 16 + 1 + step * 2
        color: "transparent"
        border.width: 2
        border.color: ColorVariants.at(ColorScheme.color("primary"), 0.3 * (1 - step / 6))
        opacity: shown ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.Bezier; easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1.0, 1.0] }
        }
    }

    // The glow: rings fading outwards over the blur, past the one-pixel spread.
    GlowRing { step: 0; shown: frame.focused }
    GlowRing { step: 1; shown: frame.focused }
    GlowRing { step: 2; shown: frame.focused }
    GlowRing { step: 3; shown: frame.focused }
    GlowRing { step: 4; shown: frame.focused }
    GlowRing { step: 5; shown: frame.focused }
    Rectangle {
        objectName: "accountTvFocusBorder"
        anchors.fill: parent
        radius: frame.radius
        color: "transparent"
        border.width: 3
        border.color: frame.focused ? ColorScheme.color("primary") : "transparent"
        Behavior on border.color {
            ColorAnimation { duration: 200; easing.type: Easing.Bezier; easing.bezierCurve: frame.easeOutCubic }
        }
    }
}
