import QtQuick
import Qirvo.Ui

// Above every page while TUN mode lacks the administrator permission it needs.
Rectangle {
    id: banner

    objectName: "tunPermissionBanner"
    visible: frame.tunPermissionBanner
    height: visible ? 36 : 0
    color: ColorScheme.color("errorContainer")

    ShellFrame {
        id: frame
    }

    Text {
        anchors { left: parent.left; leftMargin: 16; right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        text: frame.tunPermissionText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 13
        color: ColorScheme.color("onErrorContainer")
    }
}
