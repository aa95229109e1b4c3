import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Screens

// The dashboard: the start button, the two notices and the home card in one
// centred column that adapts to the body's height, with the proxy-mode chip
// floating in the top right corner. The TV layout has a page of its own.
Item {
    id: page

    property Route route
    property string title

    objectName: "dashboardPage"

    DashboardPageModel {
        id: pageModel
    }

    Loader {
        anchors.fill: parent
        focus: true
        // Nothing until the layout is known (the model attaches after the
        // loader would have built a page), and one binding for both: a desktop
        // page built first would take the TV's one initial focus.
        sourceComponent: !pageModel.ready ? null : pageModel.tv ? tvPage : desktopPage
    }

    Component {
        id: tvPage
        TvDashboardPage {}
    }

    Component {
        id: desktopPage
        CommonScaffold {
            showAppBar: false

            Item {
                id: body
                objectName: "dashboardBody"
                anchors.fill: parent
                clip: true

                DashboardPageModel {
                    id: layout
                    bodyWidth: body.width
                    bodyHeight: body.height
                }

                Flickable {
                    id: scroll
                    objectName: "dashboardScroll"
                    anchors.fill: parent
                    clip: true
                    contentWidth: width
                    contentHeight: column.height + 2 * layout.verticalInset
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: AppScrollbar {}

                    Item {
                        id: column
                        objectName: "dashboardColumn"
                        x: (scroll.width - width) / 2
                        y: layout.verticalInset
                        width: layout.columnWidth
                        readonly property real contentHeight: startButton.implicitHeight + conflict.implicitHeight
                            + localPort.implicitHeight + layout.spaceBeforeCards + cards.implicitHeight
                        readonly property int shown: 3 + (conflict.visible ? 1 : 0) + (localPort.visible ? 1 : 0)
                        readonly property point place: layout.placement(contentHeight, shown)
                        height: Math.max(layout.minColumnHeight, contentHeight + place.x * 2 + place.y * (shown - 1))

                        Column {
                            y: column.place.x
                            width: column.width
                            spacing: column.place.y
                            StartButton {
                                id: startButton
                                width: column.width
                            }
                            NetworkConflictBanner {
                                id: conflict
                                width: column.width
                            }
                            LocalPortOnlyNotice {
                                id: localPort
                                width: column.width
                            }
                            Item {
                                objectName: "dashboardCardsSpace"
                                width: column.width
                                height: layout.spaceBeforeCards
                            }
                            HomeCardsPanel {
                                id: cards
                                width: column.width
                            }
                        }
                    }
                }

                ProxyModeSwitch {
                    anchors { top: parent.top; topMargin: 12; right: parent.right; rightMargin: 16 }
                }
            }
        }
    }
}
