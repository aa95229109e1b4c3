import QtQuick
import Qirvo.Ui

// The window's own title bar in the mobile view: a 28 high band that moves
// the window when dragged and toggles maximised on a double click.
Rectangle {
    id: titleBar

    objectName: "appTitleBar"
    height: 28
    color: ColorScheme.color("surface")

    ShellFrame {
        id: frame
    }

    Text {
        anchors.centerIn: parent
        text: "QirvoVPN"
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: ColorScheme.color("onSurface")
    }

    MouseArea {
        anchors.fill: parent
        onPressed: frame.startWindowDrag()
        onDoubleClicked: frame.toggleWindowMaximized()
    }
}
