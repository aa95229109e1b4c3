import QtQuick
import Qirvo.Ui

// The laptop and desktop views: the side rail beside the page area, whose
// width tells the shell how much the side takes.
Item {
    id: layout

    required property HomeShellModel shell

    objectName: "desktopHomeLayout"

    SideNavigationRail {
        id: rail
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        shell: layout.shell
    }

    HomePages {
        id: pages
        anchors { left: rail.right; right: parent.right; top: parent.top; bottom: parent.bottom }
        shell: layout.shell
        onWidthChanged: layout.shell.pageAreaLaidOut(width)
        Component.onCompleted: layout.shell.pageAreaLaidOut(width)
    }
}
