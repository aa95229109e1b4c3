import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.Proxies

// A group's header, a row of the groups model: its name, the proxy it uses as
// a chip, and the arrow that turns while the group is unfolded. The surface
// asks to toggle the group, the chip to reveal its proxy.
Item {
    id: header

    required property int index
    required property string name
    required property string type
    required property int memberCount
    required property bool unfolded

    signal toggleRequested(string name)
    signal revealRequested(string name)

    objectName: "proxyGroup_" + name
    implicitWidth: 360
    implicitHeight: 80

    GroupChoice {
        id: choice
        groupName: header.name
    }
    ExpandArrowTurn {
        id: arrow
        expanded: header.unfolded
    }

    CommonCard {
        objectName: "proxyGroupCard"
        anchors.fill: parent
        type: CommonCardType.Filled
        interactive: true
        onActivated: header.toggleRequested(header.name)

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            anchors.topMargin: 14
            anchors.bottomMargin: 14
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 4

                Text {
                    objectName: "groupName"
                    Layout.fillWidth: true
                    text: EmojiRuns.hasEmoji(header.name) ? EmojiRuns.richText(header.name) : header.name
                    textFormat: EmojiRuns.hasEmoji(header.name) ? Text.RichText : Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    font.letterSpacing: 0.2
                    font.weight: Font.DemiBold
                    color: ColorScheme.color("onSurface")
                }
                AbstractButton {
                    objectName: "groupChoiceChip"
                    visible: choice.selectedName !== ""
                    Layout.maximumWidth: parent.width
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 2
                    bottomPadding: 2
                    onClicked: header.revealRequested(header.name)
                    background: Rectangle {
                        radius: height / 2
                        color: ColorScheme.color("secondaryContainer")
                    }
                    contentItem: Text {
                        objectName: "groupChoiceText"
                        text: choice.selectedName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: ColorScheme.color("onSecondaryContainer")
                    }
                }
            }
            RoundButton {
                objectName: "groupExpandButton"
                Layout.alignment: Qt.AlignVCenter
                flat: true
                onClicked: header.toggleRequested(header.name)
                contentItem: Text {
                    objectName: "groupExpandArrow"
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
}
