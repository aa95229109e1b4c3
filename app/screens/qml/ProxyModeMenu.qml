import QtQuick
import Qt5Compat.GraphicalEffects
import Qirvo.Ui
import Qirvo.Screens

// The chip's menu: the system proxy and TUN, the mode in force when it opened
// marked. A choice closes the route with the mode.
Item {
    id: menu

    property Route route
    property int currentMode: 0
    property real menuWidth: 126

    function choose(mode) {
        if (menu.route)
            menu.route.close(mode);
    }

    objectName: "proxy-mode-menu"
    implicitWidth: menuWidth
    implicitHeight: column.implicitHeight + 12

    RectangularGlow {
        anchors.fill: panel
        glowRadius: 8
        cornerRadius: panel.radius + glowRadius
        color: ColorVariants.at(ColorScheme.color("shadow"), 0.14)
    }
    Rectangle {
        id: panel
        anchors.fill: parent
        radius: 12
        color: ColorScheme.color("surfaceContainer")
        border.width: 1
        border.color: ColorScheme.color("outlineVariant")

        Column {
            id: column
            x: 6
            y: 6
            width: parent.width - 12
            spacing: 4
            // systemProxy, then tun; manual is never offered.
            ProxyModeMenuItem {
                width: column.width
                mode: 1
                selected: menu.currentMode === 1
                onChosen: mode => menu.choose(mode)
            }
            ProxyModeMenuItem {
                width: column.width
                mode: 0
                selected: menu.currentMode === 0
                onChosen: mode => menu.choose(mode)
            }
        }
    }
}
