import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// One segment of the outbound-mode switch.
AbstractButton {
    id: segment

    property string label
    property bool selected: false
    property bool focusBorder: false
    signal tapped()

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: label
    onClicked: segment.tapped()

    HoverHandler { cursorShape: Qt.PointingHandCursor }

    background: Rectangle {
        radius: 9
        border.width: 3
        border.color: segment.focusBorder ? ColorScheme.color("primary") : "transparent"
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: segment.selected ? ColorScheme.color("primary") : "transparent" }
            GradientStop {
                position: 1
                color: segment.selected ? ColorVariants.at(ColorScheme.color("primary"), 0.85) : "transparent"
            }
        }
        opacity: 1
        Behavior on border.color { ColorAnimation { duration: 180 } }
    }
    contentItem: Text {
        text: segment.label
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.pixelSize: 14
        font.weight: segment.selected ? Font.DemiBold : Font.Medium
        color: segment.selected ? ColorScheme.color("onPrimary") : ColorScheme.color("onSurfaceVariant")
        Behavior on color { ColorAnimation { duration: 180 } }
    }
}
