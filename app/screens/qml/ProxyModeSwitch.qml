import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Screens

// The chip in the dashboard's corner: how traffic reaches the core (TUN, the
// system proxy or neither). A tap opens the menu under it; while a switch
// runs it shows the target with a ring and takes no taps.
Item {
    id: root

    readonly property alias model: chipModel

    objectName: "proxy-mode-switch"
    visible: chipModel.available
    implicitWidth: visible ? chip.implicitWidth : 0
    implicitHeight: visible ? chip.implicitHeight : 0

    ProxyModeSwitchModel {
        id: chipModel
        chip: chip
        outline: ColorScheme.color("outline")
    }

    Rectangle {
        id: chip
        objectName: "proxy-mode-chip"
        implicitWidth: row.implicitWidth + 20
        implicitHeight: 30
        width: implicitWidth
        height: implicitHeight
        radius: 15
        color: hover.hovered && !chipModel.switching ? ColorVariants.at(ColorScheme.color("onSurface"), 0.06)
                                                     : ColorScheme.color("surface")
        border.width: 1
        border.color: ColorScheme.color("outlineVariant")
        Accessible.role: Accessible.Button
        Accessible.name: chipModel.label

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                objectName: "proxy-mode-dot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: chipModel.dotColor
            }
            Text {
                objectName: "proxy-mode-label"
                anchors.verticalCenter: parent.verticalCenter
                text: chipModel.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                font.weight: Font.Medium
                color: ColorScheme.color("onSurface")
            }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                Text {
                    objectName: "proxy-mode-expand-icon"
                    anchors.centerIn: parent
                    opacity: chipModel.switching ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: 300 } }
                    text: "expand_more"
                    font.family: Icons.family
                    font.pixelSize: 16
                    color: ColorScheme.color("onSurfaceVariant")
                }
                BusyIndicator {
                    objectName: "proxy-mode-switching-indicator"
                    anchors.fill: parent
                    padding: 0
                    opacity: chipModel.switching ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 300 } }
                    running: chipModel.switching
                }
            }
        }

        HoverHandler {
            id: hover
            cursorShape: chipModel.switching ? Qt.ArrowCursor : Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: chipModel.tap()
        }
    }
}
