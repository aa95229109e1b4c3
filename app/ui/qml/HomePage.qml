import QtQuick
import Qirvo.Ui

// The home page: one of the top-level pages with the bottom bar (mobile), the
// side rail beside it, or the TV rail with its arrow keys (TV, not mobile). The page label of the runtime state decides which
// page shows; back requests go to the current page's navigator, else ask the
// window to close. The page itself never leaves the root navigator.
Rectangle {
    id: home

    property Route route

    objectName: "homePage"
    color: ColorScheme.color("surface")
    focus: true

    // The TV layout takes the keys whenever the page itself gets focus.
    onActiveFocusChanged: if (activeFocus && shell.tv) layout.forceActiveFocus()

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
        // The mobile view wins over TV.
        layout.setSource(shell.mobile ? "MobileHomeLayout.qml" : shell.tv ? "TvHomeLayout.qml" : "DesktopHomeLayout.qml",
                         { shell: shell });
        // The TV layout takes the keys: focus goes into it unless something
        // above the page (a dialog) holds it.
        if (shell.tv && home.activeFocus)
            layout.forceActiveFocus();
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
