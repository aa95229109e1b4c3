import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Screens

// The TV dashboard: the start button (first in the focus order) and the TV
// home card, in a wider column; no notices and no chip.
CommonScaffold {
    id: page

    objectName: "tvDashboardPage"
    showAppBar: false

    Item {
        id: body
        anchors.fill: parent
        clip: true

        DashboardPageModel {
            id: layout
            tvLayout: true
            bodyWidth: body.width
            bodyHeight: body.height
        }

        Flickable {
            id: scroll
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.height + 2 * layout.verticalInset
            boundsBehavior: Flickable.StopAtBounds

            // One focus-traversal group: the start button (order 1), then the
            // segments (3 and 4), then any other member in its own order.
            FocusScope {
                id: column
                objectName: "tvDashboardColumn"
                focus: true
                x: (scroll.width - width) / 2
                y: layout.verticalInset
                width: layout.columnWidth
                readonly property real contentHeight: startButton.implicitHeight + layout.spaceBeforeCards
                    + cards.implicitHeight
                readonly property point place: layout.placement(contentHeight, 3)
                height: Math.max(layout.minColumnHeight, contentHeight + place.x * 2 + place.y * 2)
                TvFocus.scope: "tv-dashboard"

                // Tab and Backtab follow the members' orders, not the item tree.
                OrderedFocusTraversal {
                    group: column
                }

                Column {
                    y: column.place.x
                    width: column.width
                    spacing: column.place.y
                    StartButton {
                        id: startButton
                        width: column.width
                    }
                    Item {
                        width: column.width
                        height: layout.spaceBeforeCards
                    }
                    TvHomeCardsPanel {
                        id: cards
                        width: column.width
                    }
                }
            }
        }
    }
}
