import QtQuick
import Qirvo.Ui

// The root of the interface: the root navigator on the container's key, drawn
// by its navigator view. The host pushes the first page.
Rectangle {
    id: root

    required property NavigatorKey navigatorKey
    readonly property Navigator navigator: rootNavigator
    // True while a web login route is on the root navigator (set by the host).
    property bool loginRouteOpen: false

    objectName: "qirvoRootView"
    color: "#f4f6fa"

    Navigator {
        id: rootNavigator
        key: root.navigatorKey
    }

    NavigatorView {
        anchors.fill: parent
        navigator: rootNavigator
    }
}
