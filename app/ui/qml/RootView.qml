import QtQuick
import QtQuick.Controls.Material
import Qirvo.Ui

// The root of the interface, drawn at 0.875 (1.0 while the web login page is
// open): the root navigator's routes below the window's title bar, the message
// overlay above every route, and the size reporter that tells the layout its
// logical size. The host pushes the first page.
Rectangle {
    id: root

    required property NavigatorKey navigatorKey
    readonly property Navigator navigator: rootNavigator
    readonly property AppMessageOverlayModel messages: overlayModel
    // True while a web login route is on the root navigator (set by the host).
    property bool loginRouteOpen: false

    objectName: "qirvoRootView"
    color: ColorScheme.color("surface")
    // The controls' own theme (text fields, switches, menus, popups) follows
    // our scheme, which follows the OS palette; it propagates to every route.
    Material.theme: ColorScheme.dark ? Material.Dark : Material.Light

    // On TV the arrow keys that nothing nearer handled move focus to the
    // nearest control in their direction (Qt Quick has only the tab chain).
    Keys.onPressed: event => {
        if (!environment.tv)
            return;
        const direction = event.key === Qt.Key_Left ? TvFocusTraversal.Left
                        : event.key === Qt.Key_Right ? TvFocusTraversal.Right
                        : event.key === Qt.Key_Up ? TvFocusTraversal.Up
                        : event.key === Qt.Key_Down ? TvFocusTraversal.Down : -1;
        if (direction >= 0)
            event.accepted = TvFocusTraversal.move(root, direction);
    }

    ViewEnvironment {
        id: environment
    }

    Navigator {
        id: rootNavigator
        key: root.navigatorKey
    }

    AppMessageOverlayModel {
        id: overlayModel
        navigator: rootNavigator
    }

    UiScaleWrapper {
        id: scaleWrapper
        objectName: "qirvoScaleWrapper"
        anchors.fill: parent
        uiScale: root.loginRouteOpen ? 1.0 : 0.875

        Item {
            objectName: "qirvoScaledRoot"

            ViewSizeReporter {
                anchors.fill: parent
            }

            TitleBarSpacer {
                anchors.fill: parent
                TunPermissionBanner {
                    id: tunBanner
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                }
                NavigatorView {
                    anchors { left: parent.left; right: parent.right; top: tunBanner.bottom; bottom: parent.bottom }
                    navigator: rootNavigator
                }
            }

            AppMessageOverlay {
                anchors.fill: parent
                model: overlayModel
            }
        }
    }
}
