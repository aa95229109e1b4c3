import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Screens

// The current node's latency: "--" before a result, a ring while testing,
// the milliseconds coloured by speed, or "Timeout".
Item {
    id: badge

    objectName: "delay-badge"
    visible: delay.shown
    implicitWidth: visible ? row.implicitWidth : 0
    implicitHeight: visible ? Math.max(row.implicitHeight, 18) : 0

    DelayBadgeModel {
        id: delay
        secondary: ColorScheme.color("onSurfaceVariant")
    }

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        BusyIndicator {
            objectName: "delay-badge-ring"
            anchors.verticalCenter: parent.verticalCenter
            visible: delay.ring
            running: visible
            width: 16
            height: 16
            padding: 0
        }
        Text {
            objectName: "delay-badge-text"
            anchors.verticalCenter: parent.verticalCenter
            visible: delay.text !== ""
            text: delay.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: delay.semibold ? Font.DemiBold : Font.Normal
            color: delay.color
        }
    }
}
