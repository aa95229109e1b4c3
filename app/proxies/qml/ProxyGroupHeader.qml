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
            AbstractButton {
                objectName: "proxyGroupChoiceChip"
                width: Math.min(implicitWidth, parent.width)
                height: header.chipHeight
                opacity: choice.selectedName !== "" ? 1 : 0
                enabled: choice.selectedName !== ""
                leftPadding: 8
                rightPadding: 8
                topPadding: 2
                bottomPadding: 2
                onClicked: header.list.revealGroup(header.groupName)
                background: Rectangle {
                    radius: height / 2
                    color: ColorScheme.color("secondaryContainer")
                }
                contentItem: EmojiText {
                    objectName: "proxyGroupChoiceText"
                    implicitHeight: header.chipHeight - 4
                    text: header.list ? header.list.displayName(choice.selectedName) : ""
                    maxLines: 1
                    font: header.list ? header.list.chipFont : Qt.font({})
                    color: ColorScheme.color("onSecondaryContainer")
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
