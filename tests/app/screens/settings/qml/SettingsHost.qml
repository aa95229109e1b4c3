import QtQuick
import Qirvo.Ui

// The root's navigator on its key with the message overlay above every
// route, as the app's root view has them, without the scale or the title bar.
Rectangle {
    id: host

    required property NavigatorKey navigatorKey
    readonly property Navigator navigator: rootNavigator

    color: ColorScheme.color("surface")

    Navigator {
        id: rootNavigator
        key: host.navigatorKey
    }

    AppMessageOverlayModel {
        id: overlayModel
        navigator: rootNavigator
    }

    NavigatorView {
        anchors.fill: parent
        navigator: rootNavigator
    }

    AppMessageOverlay {
        anchors.fill: parent
        model: overlayModel
    }
}
