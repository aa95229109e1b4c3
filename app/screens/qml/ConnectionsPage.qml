import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Screens

// The Active connections and the request history in two tabs, one search for
// both, a page of 100 rows at a time.
CommonScaffold {
    id: page

    property Route route
    readonly property alias model: connections

    objectName: "connectionsPage"
    title: Messages.connections
    searchable: true
    onSearch: text => connections.setQuery(text)

    ConnectionsPageModel {
        id: connections
    }

    actions: [
        ToolButton {
            objectName: "exportConnections"
            font.family: Icons.family
            font.pixelSize: 22
            text: "file_upload"
            ToolTip.visible: hovered
            ToolTip.text: Messages.exportConnections
            onClicked: connections.exportConnections()
        },
        ToolButton {
            objectName: connections.tabIndex === 0 ? "closeAllConnections" : "clearRequests"
            font.family: Icons.family
            font.pixelSize: 22
            text: connections.tabIndex === 0 ? "clear_all" : "delete_sweep"
            ToolTip.visible: hovered
            ToolTip.text: connections.tabIndex === 0 ? Messages.closeAllConnections : Messages.clearData
            onClicked: connections.tabIndex === 0 ? connections.closeAllConnections() : connections.clearRequests()
        }
    ]

    Item {
        anchors.fill: parent

        TabBar {
            id: tabs
            objectName: "connectionsTabs"
            anchors { left: parent.left; right: parent.right; top: parent.top }
            currentIndex: connections.tabIndex
            onCurrentIndexChanged: connections.tabIndex = currentIndex
            TabButton { objectName: "tabActive"; text: Messages.active }
            TabButton { objectName: "tabRequests"; text: Messages.requests }
        }

        StackLayout {
            anchors { left: parent.left; right: parent.right; top: tabs.bottom; bottom: parent.bottom }
            currentIndex: connections.tabIndex

            // Active
            Item {
                objectName: "activeTab"
                Item {
                    id: sortBar
                    objectName: "connectionsSortBar"
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                    height: 44
                    Row {
                        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                        spacing: 6
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            font.family: Icons.family
                            font.pixelSize: 18
                            text: "swap_horiz"
                            color: ColorScheme.color("onSurfaceVariant")
                        }
                        Label {
                            objectName: "activeTotal"
                            anchors.verticalCenter: parent.verticalCenter
                            text: connections.activeTotal
                        }
                        ToolButton {
                            id: sortButton
                            objectName: "sortMenuButton"
                            font.family: Icons.family
                            font.pixelSize: 18
                            text: "sort"
                            ToolTip.visible: hovered
                            ToolTip.text: Messages.sort
                            onClicked: sortMenu.open()
                            Menu {
                                id: sortMenu
                                objectName: "sortMenu"
                                Repeater {
                                    model: [Messages.startTime, Messages.trafficUsage, Messages.networkSpeed]
                                    delegate: MenuItem {
                                        required property int index
                                        required property string modelData
                                        objectName: "sortType:" + index
                                        text: modelData
                                        checkable: true
                                        checked: connections.sortType === index
                                        onTriggered: connections.setSortType(index)
                                    }
                                }
                            }
                        }
                    }
                    Label {
                        objectName: "activeTotals"
                        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                        text: connections.uploadTotalText + "  " + connections.downloadTotalText
                        color: ColorScheme.color("onSurfaceVariant")
                    }
                }
                Rectangle {
                    id: activeDivider
                    anchors { left: parent.left; right: parent.right; top: sortBar.bottom }
                    height: 1
                    color: ColorScheme.color("outlineVariant")
                }
                ListView {
                    id: activeList
                    objectName: "activeList"
                    anchors { left: parent.left; right: parent.right; top: activeDivider.bottom; bottom: activePager.top }
                    clip: true
                    reuseItems: true
                    model: connections.activeRows
                    delegate: ConnectionRow {
                        width: ListView.view.width
                        onCloseRequested: id => connections.closeConnection(id)
                        onDetailRequested: id => connections.openDetail(0, id)
                    }
                    ScrollBar.vertical: ScrollBar {}
                }
                Column {
                    visible: connections.activeTotal === 0
                    anchors.centerIn: activeList
                    spacing: 12
                    Label {
                        anchors.horizontalCenter: parent.horizontalCenter
                        font.family: Icons.family
                        font.pixelSize: 64
                        text: "swap_horiz"
                        opacity: 0.3
                        color: ColorScheme.color("onSurfaceVariant")
                    }
                    EmptyPlaceholder { anchors.horizontalCenter: parent.horizontalCenter; text: Messages.noConnections }
                }
                ConnectionsPager {
                    id: activePager
                    objectName: "activePager"
                    visible: connections.activePagerShown
                    height: visible ? implicitHeight : 0
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    text: connections.activePagerText
                    hasPrevious: connections.activeHasPrevious
                    hasNext: connections.activeHasNext
                    onPrevious: connections.setActivePage(connections.activeWindowPage - 1)
                    onNext: connections.setActivePage(connections.activeWindowPage + 1)
                }
            }

            // Requests
            Item {
                objectName: "requestsTab"
                Row {
                    id: requestsHeader
                    objectName: "requestsHeader"
                    anchors { left: parent.left; leftMargin: 12; top: parent.top }
                    height: 44
                    spacing: 6
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        font.family: Icons.family
                        font.pixelSize: 18
                        text: "history"
                        color: ColorScheme.color("onSurfaceVariant")
                    }
                    Label {
                        objectName: "requestsTotal"
                        anchors.verticalCenter: parent.verticalCenter
                        text: connections.requestsTotal
                    }
                }
                Rectangle {
                    id: requestsDivider
                    anchors { left: parent.left; right: parent.right; top: requestsHeader.bottom }
                    height: 1
                    color: ColorScheme.color("outlineVariant")
                }
                ListView {
                    id: requestsList
                    objectName: "requestsList"
                    anchors { left: parent.left; right: parent.right; top: requestsDivider.bottom; bottom: requestsPager.top }
                    clip: true
                    reuseItems: true
                    model: connections.requestRows
                    delegate: RequestRow {
                        width: ListView.view.width
                        onDetailRequested: id => connections.openDetail(1, id)
                    }
                    ScrollBar.vertical: ScrollBar {}
                }
                EmptyPlaceholder {
                    visible: connections.requestsTotal === 0
                    anchors.centerIn: requestsList
                    text: Messages.noRequests
                }
                ConnectionsPager {
                    id: requestsPager
                    objectName: "requestsPager"
                    visible: connections.requestsPagerShown
                    height: visible ? implicitHeight : 0
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    text: connections.requestsPagerText
                    hasPrevious: connections.requestsHasPrevious
                    hasNext: connections.requestsHasNext
                    onPrevious: connections.setRequestsPage(connections.requestsWindowPage - 1)
                    onNext: connections.setRequestsPage(connections.requestsWindowPage + 1)
                }
            }
        }
    }
}
