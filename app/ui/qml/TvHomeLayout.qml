import QtQuick
import Qirvo.Ui

// The TV view: the TV rail beside the page area, driven by the arrow keys.
// Up and down in the rail change the page at once, right enters the page,
// left leaves it (on the dashboard always at once). The page area's width
// tells the shell how much the side takes.
Item {
    id: layout

    required property HomeShellModel shell

    objectName: "tvHomeLayout"

    ShellKeyNavigation {
        id: keys
        rail: railScope
        content: contentScope
        shell: layout.shell
    }

    FocusScope {
        id: railScope
        objectName: "tvRailScope"
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: rail.width
        focus: true
        TvFocus.scope: "tv-nav-rail"
        Keys.onPressed: event => event.accepted = keys.railKey(event.key, event.isAutoRepeat)

        TvNavigationRail {
            id: rail
            anchors { top: parent.top; bottom: parent.bottom }
            shell: layout.shell
            focus: true
        }
    }

    FocusScope {
        id: contentScope
        objectName: "tvContentScope"
        anchors { left: railScope.right; right: parent.right; top: parent.top; bottom: parent.bottom }
        clip: true
        TvFocus.scope: "tv-content"
        Keys.onPressed: event => event.accepted = keys.pageKey(event.key, event.isAutoRepeat)

        HomePages {
            anchors.fill: parent
            shell: layout.shell
            focus: true
            onWidthChanged: layout.shell.pageAreaLaidOut(width)
            Component.onCompleted: layout.shell.pageAreaLaidOut(width)
        }
    }
}
