import QtQuick
import Qirvo.Ui

// Makes room for the window's title bar in the mobile view (from version 11
// of the operating system): the body moves down by 28 under the title bar.
Item {
    id: spacer

    default property alias content: body.data

    objectName: "titleBarSpacer"

    ShellFrame {
        id: frame
    }

    Item {
        id: body
        objectName: "titleBarSpacerBody"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        y: frame.titleBarInset
        height: spacer.height - frame.titleBarInset
    }

    AppTitleBar {
        visible: frame.titleBarInset > 0
        anchors { left: parent.left; right: parent.right; top: parent.top }
    }
}
