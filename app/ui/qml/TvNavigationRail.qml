import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The rail of the TV layout: 80 wide, the destinations in one centred column
// 12 apart, the current one selected; a loading strip across the top while
// the app is busy. No update badge. The current tile holds the rail's focus.
Rectangle {
    id: rail

    required property HomeShellModel shell

    objectName: "tvRail"
    width: 80
    Accessible.role: Accessible.PageTabList
    Accessible.name: objectName
    color: ColorScheme.color("surfaceContainer")

    Column {
        objectName: "tvRailColumn"
        anchors.centerIn: parent
        spacing: 12

        Repeater {
            model: rail.shell.destinations
            delegate: TvNavigationRailItem {
                required property int index
                required property string label
                objectName: "tvRailItem:" + label
                current: index === rail.shell.currentIndex
                focus: current
                onChosen: rail.shell.selectFromRail(index)
            }
        }
    }

    ProgressBar {
        objectName: "tvRailLoading"
        visible: rail.shell.loading
        indeterminate: true
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 4
    }
}
