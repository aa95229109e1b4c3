import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Proxies

// The body of the proxies page: the empty text, the grouped list with its
// pinned header, or the global-mode grid. Both lists are fixed-extent lists:
// every rect comes from the controller, which computed it from text metrics,
// so the pinned header and every scroll target are exact before any item is
// laid out.
Item {
    id: view

    // The page's mobile flag, for the footer's link.
    property bool mobile: false
    readonly property alias controller: controller

    objectName: "proxies_list_view"

    ProxiesListController {
        id: controller
        mobile: view.mobile
        availableWidth: view.width
        viewportHeight: view.height
        scrollOffset: grouped.contentY
    }

    Connections {
        target: controller
        function onJumpRequested(offset) {
            scroll.stop();
            grouped.contentY = offset;
        }
        function onAnimateRequested(offset, ms) {
            scroll.stop();
            scroll.to = offset;
            scroll.duration = ms;
            scroll.start();
        }
    }
    NumberAnimation {
        id: scroll
        target: grouped
        property: "contentY"
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0, 1, 1, 1]
    }

    // Each gets the controller as `list` from the view (sharedProperties).
    // Cards are kinds 1 and 3 (names with emoji), pooled apart.
    Component {
        id: headerDelegate
        ProxyGroupHeader {}
    }
    Component {
        id: cardDelegate
        ProxyCard {}
    }
    Component {
        id: footerDelegate
        ProxiesListFooter {
            onActivated: list.openPlugins(Nav.navigator, list.mobile)
        }
    }

    EmptyPlaceholder {
        objectName: "proxiesEmpty"
        anchors.fill: parent
        visible: controller.shows === ProxiesListController.Empty
        text: controller.emptyText
    }

    Flickable {
        id: grouped
        objectName: "proxies_list"
        anchors.fill: parent
        visible: controller.shows === ProxiesListController.Grouped
        contentWidth: width
        contentHeight: groupedItems.totalExtent
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: AppScrollbar {
            thumbAlwaysShown: true
            trackAlwaysShown: true
        }

        FixedExtentView {
            id: groupedItems
            objectName: "proxiesGroupedItems"
            width: grouped.width
            height: totalExtent
            layout: controller.groupedLayout
            viewportY: grouped.contentY
            viewportHeight: grouped.height
            delegates: [headerDelegate, cardDelegate, footerDelegate, cardDelegate]
            sharedProperties: ({ list: controller })
        }
    }

    // The header of the group at the top, pushed up by the next one.
    Rectangle {
        objectName: "proxiesPinnedHeader"
        visible: controller.shows === ProxiesListController.Grouped && controller.pinnedVisible
        y: controller.pinnedTop
        width: view.width - 8
        height: controller.headerExtent + 16 + 8
        color: ColorScheme.color("surface")

        ProxyGroupHeader {
            objectName: "proxiesPinnedGroupHeader"
            x: 16
            y: 16
            width: parent.width - 24
            height: controller.headerExtent
            groupName: controller.pinnedGroupName
            unfolded: controller.pinnedUnfolded
            list: controller
        }
    }

    Flickable {
        id: global
        objectName: "proxies_list_global"
        anchors.fill: parent
        visible: controller.shows === ProxiesListController.Global
        contentWidth: width
        contentHeight: globalItems.totalExtent
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: AppScrollbar {
            thumbAlwaysShown: true
            trackAlwaysShown: true
        }

        FixedExtentView {
            id: globalItems
            objectName: "proxiesGlobalItems"
            width: global.width
            height: totalExtent
            layout: controller.globalLayout
            viewportY: global.contentY
            viewportHeight: global.height
            delegates: [headerDelegate, cardDelegate, footerDelegate, cardDelegate]
            sharedProperties: ({ list: controller })
        }
    }
}
