import QtQuick
import Qirvo.Ui

// One route: its barrier, its content, and its enter and exit transitions.
// The content declares `property Route route` and the route's properties.
Item {
    id: slot

    required property Route route
    required property int index
    property Navigator navigator
    // 0 to 1 over the route's enter time; back to 0 over its exit time.
    property real progress: 0
    readonly property bool modal: route.kind !== RouteKind.Page
    readonly property real popupValue: Curves.at(Curves.easeOutBack, progress)
    readonly property bool isSheet: route.kind === RouteKind.SideSheet || route.kind === RouteKind.BottomSheet
    // Sheets slide on a strong deceleration; their barrier fades on the standard ease.
    readonly property real sheetValue: Curves.at(Curves.sheetSlide, progress)

    objectName: "route:" + route.key
    // Each route is a focus scope of the TV traversal: the arrows never
    // leave a dialog for the page under it.
    TvFocus.scope: objectName
    anchors.fill: parent

    function loadContent() {
        if (String(route.component) === "")
            return;
        content.setSource(route.component, Object.assign({ route: route }, route.properties));
    }

    Component.onCompleted: {
        loadContent();
        enter.start();
    }

    Connections {
        target: slot.route
        function onContentChanged() { slot.loadContent(); }
        function onLeavingChanged() {
            enter.stop();
            exit.start();
        }
    }

    NumberAnimation {
        id: enter
        target: slot
        property: "progress"
        to: 1
        duration: slot.route.enterDuration
    }

    SequentialAnimation {
        id: exit
        NumberAnimation {
            target: slot
            property: "progress"
            to: 0
            duration: slot.route.exitDuration
        }
        ScriptAction { script: slot.navigator.exitFinished(slot.route) }
    }

    Rectangle {
        id: barrier
        objectName: "barrier"
        anchors.fill: parent
        visible: slot.modal
        color: slot.route.barrierColor
        opacity: slot.route.kind === RouteKind.Dialog ? slot.progress
               : (slot.isSheet ? Curves.at(Curves.barrierFade, slot.progress) : 1)
        Accessible.name: slot.route.barrierLabel

        MouseArea {
            anchors.fill: parent
            enabled: !slot.route.leaving
            onClicked: slot.route.barrierTapped()
        }
    }

    Loader {
        id: content
        // A side sheet's child goes by the frame's key.
        objectName: isSide ? "SideSheet child" : "routeContent"
        // A Loader is a focus scope: the topmost route's content takes the keys.
        focus: slot.navigator !== null && slot.navigator.top === slot.route
        // Content that cannot load closes its route with no result.
        onStatusChanged: if (status === Loader.Error)
            slot.route.contentFailed(source, Qt.createComponent(source).errorString())
        readonly property bool isPage: slot.route.kind === RouteKind.Page
        readonly property bool isPopup: slot.route.kind === RouteKind.Popup
        readonly property var popupRoute: isPopup ? slot.route : null
        readonly property point popupAt: popupRoute
            ? popupRoute.placementFor(popupRoute.position, Qt.size(width, height), Qt.size(slot.width, slot.height))
            : Qt.point(0, 0)

        readonly property bool isSide: slot.route.kind === RouteKind.SideSheet
        readonly property bool isBottom: slot.route.kind === RouteKind.BottomSheet

        readonly property real widthLimit: (isSide || isBottom) && slot.route.maxWidth > 0 ? slot.route.maxWidth
                                                                                          : slot.width
        // A bottom sheet spans the navigator unless its route caps it (then centred).
        width: isPage ? slot.width
                      : (isBottom ? Math.min(widthLimit, slot.width) : Math.min(implicitWidth, widthLimit, slot.width))
        height: isPage || isSide ? slot.height : Math.min(implicitHeight, slot.height)
        x: isPage ? 0 : isBottom ? (slot.width - width) / 2
           : (isSide ? slot.width - width * slot.sheetValue
                     : (isPopup ? popupAt.x : (slot.width - width) / 2))
        y: isPage || isSide ? 0
           : (isBottom ? slot.height - height * slot.sheetValue
                       : (isPopup ? popupAt.y - 0.02 * height * (1 - slot.popupValue) : (slot.height - height) / 2))
        opacity: isPopup ? Math.min(1, slot.popupValue) : (isPage || slot.isSheet ? 1 : slot.progress)
        transformOrigin: isPopup ? Item.TopRight : Item.Center
        scale: isPopup ? Math.max(0, slot.popupValue)
                       : (isPage || slot.isSheet || slot.route.leaving ? 1 : 0.9 + 0.1 * slot.progress)
    }
}
