import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// One entry of the proxy-mode menu: its dot and label; a selected entry is
// tinted and outlined in its colour.
Rectangle {
    id: item

    property int mode: 0
    property bool selected: false
    signal chosen(int mode)

    readonly property color modeColor: look.dotColor

    objectName: mode === 0 ? "proxy-mode-menu-tun" : "proxy-mode-menu-systemProxy"
    implicitHeight: 34
    radius: 8
    color: selected ? ColorVariants.at(modeColor, hover.hovered ? 0.2 : 0.12)
                    : (hover.hovered ? ColorVariants.at(ColorScheme.color("onSurface"), 0.06) : "transparent")
    border.width: selected ? 1 : 0
    border.color: ColorVariants.at(modeColor, 0.6)
    Accessible.role: Accessible.MenuItem
    Accessible.name: label.text

    ProxyModeLabels {
        id: look
        mode: item.mode
        outline: ColorScheme.color("outline")
    }

    Row {
        anchors { left: parent.left; leftMargin: 10; right: parent.right; rightMargin: 10
                  verticalCenter: parent.verticalCenter }
        spacing: 8
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: item.modeColor
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 16
            text: look.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 13
            font.weight: item.selected ? Font.DemiBold : Font.Normal
            color: ColorScheme.color("onSurface")
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: item.chosen(item.mode)
    }
}
