import QtQuick
import Qirvo.Ui

// The mobile view: the pages above the bottom bar; each page has its own
// navigator, so what it opens stays above the bar.
Item {
    id: layout

    required property HomeShellModel shell

    objectName: "mobileHomeLayout"

    HomePages {
        id: pages
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: bar.top }
        shell: layout.shell
        ownNavigators: true
    }

    MobileNavigationBar {
        id: bar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        shell: layout.shell
    }
}
