import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Proxies

// A group's header card: its name and, when the group uses a proxy, that
// proxy as a chip that reveals it; the arrow turns half a turn while the group
// is unfolded. The whole surface and the arrow toggle the group. Its lines are
// as high as the list computed, so the list knows the header's extent.
Item {
    id: header

    required property string groupName
    required property bool unfolded
    property ProxiesListController list

    readonly property real titleHeight: list ? list.titleLineHeight : 0
    readonly property real chipHeight: list ? list.chipLineHeight + 4 : 0
    readonly property string choiceText: list ? list.displayName(choice.selectedName) : ""

    objectName: "proxyGroupHeader:" + groupName

    GroupChoice {
        id: choice
        groupName: header.groupName
    }
    ExpandArrowTurn {
        id: arrow
        expanded: header.unfolded
    }

    CommonCard {
        id: surface
        objectName: "proxyGroupHeaderCard"
        Accessible.name: header.groupName
        width: parent.width
        height: Math.max(header.titleHeight + 4 + header.chipHeight, 44) + 28
        type: CommonCardType.Filled
        interactive: true
        onActivated: header.list.toggleGroupUnfold(header.groupName)

        Column {
            id: lines
            objectName: "proxyGroupHeaderLines"
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 40 - 12 - expand.width
            spacing: 4

            Item {
                width: parent.width
                height: header.titleHeight
                EmojiText {
                    objectName: "proxyGroupName"
                    width: parent.width
                    anchors.verticalCenter: parent.verticalCenter
                    text: header.groupName
                    maxLines: 1
                    font: header.list ? header.list.titleFont : Qt.font({})
                }
            }
            // The group's current proxy; a tap goes to it in the list. Not a
            // button: for the accessibility tree it is a link, and the button
            // of that name is the proxy's own card.
            Rectangle {
                id: chip
                objectName: "proxyGroupChoiceChip"
                width: Math.min(chipText.implicitWidth + 16, parent.width)
                height: header.chipHeight
                radius: height / 2
                color: ColorScheme.color("secondaryContainer")
                opacity: choice.selectedName !== "" ? 1 : 0
                enabled: choice.selectedName !== ""
                Accessible.role: Accessible.Link
                Accessible.name: header.choiceText
                Accessible.ignored: !enabled
                Accessible.onPressAction: header.list.revealGroup(header.groupName)

                EmojiText {
                    id: chipText
                    objectName: "proxyGroupChoiceText"
                    x: 8
                    y: 2
                    width: chip.width - 16
                    implicitHeight: header.chipHeight - 4
                    text: header.choiceText
                    maxLines: 1
                    font: header.list ? header.list.chipFont : Qt.font({})
                    color: ColorScheme.color("onSecondaryContainer")
                }
                // Takes the press, so the header under it does not fold.
                MouseArea {
                    anchors.fill: parent
                    enabled: chip.enabled
                    cursorShape: Qt.PointingHandCursor
                    onClicked: header.list.revealGroup(header.groupName)
                }
            }
        }
        RoundButton {
            id: expand
            objectName: "proxyGroupExpand"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            flat: true
            onClicked: header.list.toggleGroupUnfold(header.groupName)
            contentItem: Text {
                objectName: "proxyGroupExpandArrow"
                text: Icons.glyph(0xE246)
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.family: Icons.family
                font.pixelSize: 20
                rotation: arrow.turns * 360
                color: ColorScheme.color("onSurfaceVariant")
            }
        }
    }
}
