import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qirvo.Ui

// The bottom bar of the mobile view: 80 high, labels always shown, a red dot
// on `me` while an update is offered (a tap on `me` clears it).
Pane {
    id: bar

    required property HomeShellModel shell

    objectName: "navigationBar"
    height: 80
    padding: 0
    Material.elevation: 3
    Material.background: ColorScheme.color("surfaceContainer")

    Row {
        anchors.fill: parent
        Repeater {
            model: bar.shell.destinations
            delegate: Item {
                id: destination
                required property int index
                required property string label
                required property string text
                required property string icon
                readonly property bool selected: index === bar.shell.currentIndex

                objectName: "barItem:" + label
                width: bar.width / Math.max(1, bar.shell.destinations.rowCount())
                height: bar.height

                Rectangle {
                    id: indicator
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 12
                    width: 64
                    height: 32
                    radius: 16
                    color: destination.selected ? ColorScheme.color("secondaryContainer") : "transparent"
                    Text {
                        anchors.centerIn: parent
                        font.family: Icons.family
                        font.pixelSize: 24
                        text: destination.icon
                        color: destination.selected ? ColorScheme.color("onSecondaryContainer")
                                                    : ColorScheme.color("onSurfaceVariant")
                    }
                    Rectangle {
                        objectName: "updateBadge"
                        visible: destination.label === "me" && bar.shell.showBadge
                        width: 8
                        height: 8
                        radius: 4
                        color: Qt.rgba(244 / 255, 67 / 255, 54 / 255, 1)
                        x: parent.width / 2 + 6
                        y: 2
                    }
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: indicator.bottom
                    anchors.topMargin: 4
                    text: destination.text
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: destination.selected ? Font.DemiBold : Font.Medium
                    color: ColorScheme.color("onSurface")
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: bar.shell.selectFromBar(destination.index)
                }
            }
        }
    }
}
