import QtQuick
import Qirvo.Ui

// The repeat count over a card's corner: a pill that bounces when it appears
// and whenever the count changes. Ignores the pointer.
Rectangle {
    id: badge

    property int count: 1
    property color fill: ColorScheme.color("primary")
    property color textColor: ColorScheme.color("onPrimary")
    property color ring: "black"

    objectName: "repeatBadge"
    implicitWidth: Math.max(22, countText.implicitWidth + 12)
    implicitHeight: Math.max(22, countText.implicitHeight + 4)
    radius: 999
    color: fill
    border.width: 2
    border.color: ring
    scale: bounce.scale

    RepeatBadgeBounce {
        id: bounce
        count: badge.count
    }

    Text {
        id: countText
        anchors.centerIn: parent
        text: String(badge.count)
        textFormat: Text.PlainText
        color: badge.textColor
        font.pixelSize: 11
        font.weight: 700
    }
}
