import QtQuick
import Qirvo.Ui

// The home page: one of the top-level pages with the bottom bar (mobile) or
// the side rail beside it. The page label of the runtime state decides which
// page shows; back requests go to the current page's navigator, else ask the
// window to close. The page itself never leaves the root navigator.
Rectangle {
    id: home

    property Route route
    // What the dashboard's stand-in shows: the host's status.
    property var statusInfo: ({})

    objectName: "homePage"
    color: ColorScheme.color("surface")
    focus: true

    Keys.onBackPressed: event => {
        event.accepted = true;
        shell.back();
    }

    HomeShellModel {
        id: shell
    }

    Component.onCompleted: {
        if (home.route)
            shell.setHomeNavigator(home.route.navigator);
        home.loadLayout();
    }

    function loadLayout() {
        layout.setSource(shell.mobile ? "MobileHomeLayout.qml" : "DesktopHomeLayout.qml",
                         { shell: shell, statusInfo: home.statusInfo });
    }

    Connections {
        target: shell
        function onLayoutChanged() { home.loadLayout(); }
    }

    // The mouse's back button.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: shell.back()
    }

    Loader {
        id: layout
        objectName: "homeLayout"
        anchors.fill: parent
        focus: true
    }
}
