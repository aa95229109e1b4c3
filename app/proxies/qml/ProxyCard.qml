import QtQuick
import Qirvo.Ui
import Qirvo.Proxies

// One member of a group as the proxies list shows it: its name in a box two
// body lines high, then its chips and its delay on one line as high as the
// list computed. The list sizes the card to its row; nothing here is measured.
// A tap selects the proxy or, on the group's current one, tests it; the
// corner tests it too.
Item {
    id: card

    required property string groupName
    required property string groupType
    required property string testUrl
    required property string proxyName
    required property string displayName
    required property var chips
    required property real lineHeight
    property ProxiesListController list

    readonly property bool selected: choice.selectedName !== "" && choice.selectedName === proxyName
    readonly property real chipRoom: Math.max(0, width - 24 - 8 - (list ? list.delayWidth : 0))

    objectName: "proxyCard:" + groupName + "." + proxyName

    GroupChoice {
        id: choice
        groupName: card.groupName
    }
    ProxyDelayBadge {
        id: badge
        proxyName: card.proxyName
        testUrl: card.testUrl
        dark: ColorScheme.dark
    }

    CommonCard {
        objectName: "proxyCardSurface"
        Accessible.name: card.proxyName
        anchors.fill: parent
        type: CommonCardType.Plain
        radius: 14
        interactive: true
        selected: card.selected
        onActivated: card.list.tapCard(card.groupName, card.proxyName)

        Item {
            objectName: "proxyCardContent"
            x: 12
            y: 8
            width: card.width - 24
            height: nameBox.height + 4 + bottomLine.height

            Item {
                id: nameBox
                objectName: "proxyCardNameBox"
                width: parent.width
                height: card.list ? card.list.nameBoxHeight : 0
                EmojiText {
                    objectName: "proxyCardName"
                    width: parent.width
                    text: card.displayName
                    maxLines: 2
                    font: card.list ? card.list.nameFont : Qt.font({})
                }
            }
            Item {
                id: bottomLine
                objectName: "proxyCardBottomLine"
                y: nameBox.height + 4
                width: parent.width
                height: card.lineHeight

                // Placed where the list's height computation put them.
                Item {
                    objectName: "proxyCardChips"
                    width: card.chipRoom
                    height: childrenRect.height
                    Repeater {
                        model: card.chips
                        delegate: ProxyTagChip {
                            required property var modelData
                            x: modelData.x
                            y: modelData.y
                            label: modelData.label
                            colour: modelData.colour
                            tagFont: card.list.tagFont
                            maximumWidth: modelData.width
                        }
                    }
                }
                SlideInSwitcher {
                    objectName: "proxyCardDelay"
                    anchors.right: parent.right
                    width: card.list ? card.list.delayWidth : 0
                    height: parent.height
                    key: badge.kind + ":" + badge.text
                    owner: card.groupName + "." + card.proxyName
                    ProxyDelayLabel {
                        width: card.list ? card.list.delayWidth : 0
                        height: bottomLine.height
                        proxyName: card.proxyName
                        testUrl: card.testUrl
                    }
                }
            }
        }
    }
    // The corner that tests the delay without selecting.
    MouseArea {
        objectName: "proxyCardCorner"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: card.list ? card.list.cornerTarget(card.proxyName, badge.value) : false
        width: card.list ? card.list.delayWidth + 20 : 0
        height: card.list ? card.list.cornerHeight : 0
        cursorShape: Qt.PointingHandCursor
        onClicked: card.list.tapCardCorner(card.groupName, card.proxyName)
    }
    Rectangle {
        objectName: "proxyFixedMarker"
        visible: card.list ? card.list.fixedMarker(card.groupType, card.proxyName, choice.storedName) : false
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        width: 6
        height: 6
        radius: 3
        color: ColorScheme.color("primary")
    }
}
