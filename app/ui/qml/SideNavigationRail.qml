import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The rail of the laptop and desktop views: the destinations with their
// labels, scrolling when they do not fit, and an upright loading strip along
// the right edge while the app is busy. No update badge here.
Rectangle {
    id: rail

    required property HomeShellModel shell

    objectName: "sideRail"
    width: 80
    color: ColorScheme.color("surfaceContainer")
    Accessible.role: Accessible.PageTabList
    Accessible.name: objectName

    ListView {
        id: list
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: parent.bottom }
        anchors.topMargin: 22 + 10
        anchors.bottomMargin: 16
        clip: true
        spacing: 12
        boundsBehavior: Flickable.StopAtBounds
        model: rail.shell.destinations
        delegate: Item {
            id: destination
            required property int index
            required property string label
            required property string text
            required property string icon
            readonly property bool selected: index === rail.shell.currentIndex

            objectName: "railItem:" + label
            width: list.width
            height: 56
            Accessible.role: Accessible.PageTab
            Accessible.name: destination.text
            Accessible.selectable: true
            Accessible.selected: destination.selected
            Accessible.onPressAction: rail.shell.selectFromRail(destination.index)

            Rectangle {
                id: indicator
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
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
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: indicator.bottom
                anchors.topMargin: 4
                width: parent.width - 8
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: destination.text
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ColorScheme.color("onSurface")
            }
            MouseArea {
                anchors.fill: parent
                onClicked: rail.shell.selectFromRail(destination.index)
            }
        }
    }

    ProgressBar {
        objectName: "railLoading"
        visible: rail.shell.loading
        indeterminate: true
        width: rail.height
        height: 4
        x: rail.width - height
        y: 0
        transformOrigin: Item.TopLeft
        rotation: 90
        // rotated about its top-left corner, it runs down the right edge
        transform: Translate { x: 4 }
    }
}
