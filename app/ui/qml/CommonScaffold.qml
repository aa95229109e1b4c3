import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The frame of a full page: an app bar 56 high (a back arrow when the page
// was pushed over another, title, actions, optional search mode), the
// mobile-only loading strip under it, the body and an optional floating button. In search mode a back request or Escape leaves
// search mode and the page stays.
Rectangle {
    id: scaffold

    property string title
    property bool showAppBar: true
    // The page offers search; the text arrives through `search`.
    property bool searchable: false
    // Replaces the built app bar when given.
    property Component appBar
    property Component floatingButton
    default property alias body: bodyArea.data
    property alias actions: actionRow.data
    readonly property alias searching: state.searching
    readonly property alias scaffoldState: state
    // The route this page is the content of, when it was pushed over another
    // page: such a page leads its bar with a back arrow, as Escape does.
    readonly property Route pushedRoute: pushedRouteOf(scaffold.parent)
    signal search(string text)

    // The enclosing route's slot, reached only through the loaders and the
    // sheet body that hold a route's content (a scaffold inside another
    // page's frame is not that route's content).
    function pushedRouteOf(item) {
        const holders = ["routeContent", "sheetContent", "sheetBody"];
        while (item && holders.indexOf(item.objectName) >= 0)
            item = item.parent;
        if (!item || !String(item.objectName).startsWith("route:") || !item.route)
            return null;
        return item.route.kind === RouteKind.Page && item.index > 0 ? item.route : null;
    }

    function goBack() {
        const navigator = pushedRoute ? pushedRoute.navigator : null;
        if (navigator && navigator.top === pushedRoute)
            navigator.maybePop();
    }

    objectName: "commonScaffold"
    color: ColorScheme.color("surface")

    CommonScaffoldState {
        id: state
        searchable: scaffold.searchable
        onSearch: text => scaffold.search(text)
    }

    ShellFrame {
        id: frame
    }

    Keys.onEscapePressed: event => { event.accepted = !state.backMayPass(); }
    Keys.onBackPressed: event => { event.accepted = !state.backMayPass(); }

    Item {
        id: bar
        objectName: "appBar"
        visible: scaffold.showAppBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: scaffold.showAppBar ? 56 : 0

        Loader {
            anchors.fill: parent
            active: scaffold.appBar !== null
            sourceComponent: scaffold.appBar
        }

        Rectangle {
            id: builtBar
            anchors.fill: parent
            visible: scaffold.appBar === null
            // The plain search look: white in light, the high container in dark.
            color: state.searching ? (ColorScheme.dark ? ColorScheme.color("surfaceContainerHigh") : "white")
                                   : ColorScheme.color("surface")

            ToolButton {
                id: pageBack
                objectName: "pageBack"
                visible: scaffold.pushedRoute !== null && !state.searching
                anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
                font.family: Icons.family
                font.pixelSize: 24
                text: Icons.glyph(0xE092)
                LayoutMirroring.enabled: Qt.locale().textDirection === Qt.RightToLeft
                onClicked: scaffold.goBack()
            }

            ToolButton {
                id: leaveSearch
                objectName: "searchBack"
                visible: state.searching
                anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
                font.family: Icons.family
                font.pixelSize: 24
                text: Icons.glyph(0xE092)
                // The arrow points back in right-to-left text too.
                LayoutMirroring.enabled: Qt.locale().textDirection === Qt.RightToLeft
                onClicked: state.exitSearch()
            }

            Label {
                objectName: "appBarTitle"
                visible: !state.searching
                anchors { left: pageBack.visible ? pageBack.right : parent.left; leftMargin: 16; right: trailing.left
                          verticalCenter: parent.verticalCenter }
                text: scaffold.title
                textFormat: Text.PlainText
                font.pixelSize: 22
                elide: Text.ElideRight
                color: ColorScheme.color("onSurface")
            }

            TextField {
                id: searchField
                objectName: "searchField"
                visible: state.searching
                anchors { left: leaveSearch.right; right: trailing.left; verticalCenter: parent.verticalCenter }
                placeholderText: state.hintText
                font.pixelSize: 22
                background: null
                color: ColorScheme.color("onSurfaceVariant")
                text: state.searchText
                onTextEdited: state.searchText = text
                onVisibleChanged: if (visible) forceActiveFocus()
            }

            Row {
                id: trailing
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                spacing: 4
                ToolButton {
                    objectName: "searchButton"
                    visible: scaffold.searchable && !state.searching
                    font.family: Icons.family
                    font.pixelSize: 24
                    text: Icons.glyph(0xE567)
                    onClicked: state.enterSearch()
                }
                ToolButton {
                    objectName: "searchClose"
                    visible: state.searching
                    font.family: Icons.family
                    font.pixelSize: 24
                    text: Icons.glyph(0xE16A)
                    onClicked: state.closePressed()
                }
                Row {
                    id: actionRow
                    visible: !state.searching
                    spacing: 4
                }
            }
        }

        ProgressBar {
            objectName: "loadingStrip"
            visible: frame.mobile && frame.loading
            indeterminate: true
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 4
        }
    }

    Item {
        id: bodyArea
        objectName: "scaffoldBody"
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom }
    }

    Loader {
        anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
        active: scaffold.floatingButton !== null
        sourceComponent: scaffold.floatingButton
    }
}
