import QtQuick
import Qirvo.Ui

// The latest upload and download figures, drawn at the reveal's value: its
// height scales from the top and it fades with it.
Item {
    id: row

    property real reveal: 1
    property string upload: "--"
    property string download: "--"

    objectName: "traffic-speed-card"
    clip: true
    implicitHeight: 44 * reveal
    opacity: reveal
    visible: reveal > 0

    Rectangle {
        width: row.width
        height: 44
        radius: 10
        color: ColorScheme.color("surfaceContainerLow")

        Row {
            anchors.fill: parent
            Item {
                width: (parent.width - 1) / 2
                height: parent.height
                Row {
                    anchors.centerIn: parent
                    spacing: 4
                    Text { text: "arrow_upward"; font.family: Icons.family; font.pixelSize: 16
                           color: ColorScheme.color("primary"); anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "traffic-upload"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.upload
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: ColorScheme.color("primary")
                    }
                }
            }
            Rectangle { width: 1; height: parent.height - 16; anchors.verticalCenter: parent.verticalCenter
                        color: ColorScheme.color("outlineVariant") }
            Item {
                width: (parent.width - 1) / 2
                height: parent.height
                Row {
                    anchors.centerIn: parent
                    spacing: 4
                    Text { text: "arrow_downward"; font.family: Icons.family; font.pixelSize: 16; color: "#4CAF50"
                           anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "traffic-download"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.download
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: "#4CAF50"
                    }
                }
            }
        }
    }
}
