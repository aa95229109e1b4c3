import QtQuick
import QtQuick.Controls
import Qirvo.L10n
import Qirvo.Ui
import Qirvo.Proxies

// The TV form of the proxies page: the groups of the current mode with Update
// and Test delay on the left, the chosen group's members on the right, moved
// between by the arrow keys. Focus comes back to the chosen group's item.
Item {
    id: view

    readonly property alias model: tv

    objectName: "tvProxiesView"

    TvProxiesModel {
        id: tv
    }
    PaneFocusRestorer {
        leftPane: groupsPane
        rightPane: nodesPane
        selectedIndex: tv.selectedGroupIndex
    }

    Label {
        objectName: "tvNoProxy"
        anchors.centerIn: parent
        visible: tv.groups.length === 0
        text: Messages.noProxy
    }

    FocusScope {
        id: groupsPane
        objectName: "tv-proxy-groups"
        visible: tv.groups.length > 0
        x: 0
        y: 16
        width: 200
        height: parent.height - 32
        TvFocus.scope: "tv-proxy-groups"
        Keys.onRightPressed: event => {
            TvFocusTraversal.focusFirstLeaf(nodesPane);
            event.accepted = true;
        }

        ListView {
            id: groupList
            objectName: "tvProxyGroupList"
            anchors.fill: parent
            clip: true
            model: tv.groups.length + 2
            spacing: 8
            Keys.onUpPressed: event => { event.accepted = view.moveInList(false); }
            Keys.onDownPressed: event => { event.accepted = view.moveInList(true); }
            delegate: Loader {
                id: row
                required property int index
                width: groupList.width
                sourceComponent: index < tv.groups.length ? groupItem : index === tv.groups.length ? updateItem : testItem
                Binding {
                    target: row.item
                    property: "itemIndex"
                    value: row.index
                    when: row.status === Loader.Ready && row.index < tv.groups.length
                }
            }
            NumberAnimation on contentY {
                id: strip
                running: false
                duration: 200
                easing.type: Easing.OutCubic
            }
            Connections {
                target: tv
                function onSelectionChanged() {
                    strip.to = tv.stripScroll(tv.selectedGroupIndex, Math.max(0, groupList.contentHeight - groupList.height));
                    strip.restart();
                }
            }
        }
    }

    FocusScope {
        id: nodesPane
        objectName: "tv-proxy-nodes"
        visible: tv.groups.length > 0
        x: 208
        y: 16
        width: parent.width - 208
        height: parent.height - 32
        TvFocus.scope: "tv-proxy-nodes"
        Keys.onLeftPressed: event => {
            if (!TvFocusTraversal.move(nodesPane, TvFocusTraversal.Left)) {
                const items = TvFocusTraversal.leaves(groupsPane);
                const i = tv.selectedGroupIndex < items.length ? tv.selectedGroupIndex : 0;
                if (items.length > 0)
                    items[i].forceActiveFocus();
            }
            event.accepted = true;
        }

        Label {
            anchors.centerIn: parent
            visible: tv.members.length === 0
            text: Messages.noProxy
        }
        GridView {
            id: grid
            objectName: "tvProxyNodeGrid"
            anchors.fill: parent
            cellWidth: width / 3
            cellHeight: cellWidth / 2
            model: tv.members
            delegate: TvFocusable {
                required property var modelData
                width: grid.cellWidth - 8
                height: grid.cellHeight - 8
                onSelected: nodesList.tapCard(modelData.groupName, modelData.proxyName)
                ProxyCard {
                    anchors.fill: parent
                    groupName: parent.modelData.groupName
                    groupType: ""
                    testUrl: parent.modelData.testUrl
                    proxyName: parent.modelData.proxyName
                    displayName: nodesList.displayName(parent.modelData.proxyName)
                    chips: []
                    lineHeight: nodesList.tagHeight
                    list: nodesList
                }
            }
        }
        // Supplies the cards' fonts and taps; it shows nothing itself.
        ProxiesListController {
            id: nodesList
        }
    }

    function moveInList(down) {
        const items = TvFocusTraversal.leaves(groupList);
        let focused = -1;
        for (let i = 0; i < items.length; ++i) {
            if (items[i].activeFocus)
                focused = i;
        }
        const target = tv.listMove(focused, down, items.length);
        if (target < 0)
            return false;
        Qt.callLater(() => {
            const again = TvFocusTraversal.leaves(groupList);
            if (target < again.length)
                again[target].forceActiveFocus();
        });
        return true;
    }

    Component {
        id: groupItem
        TvFocusable {
            id: item
            property int itemIndex: 0
            width: groupList.width
            height: 64
            onSelected: tv.choose(itemIndex)
            GroupChoice {
                id: choice
                groupName: tv.groups[item.itemIndex] ? tv.groups[item.itemIndex].name : ""
            }
            TvFocusHighlight {
                anchors.fill: parent
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: item.itemIndex === tv.selectedGroupIndex || item.focused
                           ? ColorScheme.color("secondaryContainer") : "transparent"
                    Column {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 24
                        spacing: 4
                        Label {
                            width: parent.width
                            text: choice.groupName
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.weight: item.itemIndex === tv.selectedGroupIndex ? Font.DemiBold : Font.Normal
                        }
                        Label {
                            width: parent.width
                            visible: choice.selectedName !== ""
                            text: nodesList.displayName(choice.selectedName)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }
    Component {
        id: updateItem
        TvUpdateButton {
            width: groupList.width
            busy: tv.updateBusy
            onSelected: tv.update()
        }
    }
    Component {
        id: testItem
        TvTestDelayButton {
            width: groupList.width
            busy: tv.testBusy
            onSelected: tv.testDelay()
        }
    }
}
