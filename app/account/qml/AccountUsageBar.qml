import QtQuick
import Qirvo.Ui

// The usage bar of both traffic cards: 8 high, radius 4, on the track colour;
// filled to the ratio in the colour the model names ("primary", "orange", "red").
Rectangle {
    id: track

    property real ratio: 0
    property string colorRole: "primary"

    objectName: "trafficUsageBar"
    implicitHeight: 8
    radius: 4
    color: ColorScheme.color("surfaceContainerHighest")

    Rectangle {
        objectName: "trafficUsageFill"
        width: track.width * Math.max(0, Math.min(1, track.ratio))
        height: parent.height
        radius: 4
        color: track.colorRole === "red" ? "#F44336"
             : track.colorRole === "orange" ? "#FF9800" : ColorScheme.color("primary")
    }
}
