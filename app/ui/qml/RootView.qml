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

    // The interface is drawn smaller than the platform's size, except while the
    // web login page is open: it shows a site laid out for the full size.
    UiScaleWrapper {
        id: scaleWrapper
        objectName: "qirvoScaleWrapper"
        anchors.fill: parent
        uiScale: root.loginRouteOpen ? 1.0 : 0.875

        NavigatorView {
            navigator: rootNavigator
        }
    }
}
