import QtQuick
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.Proxies

// One member of a group, a row of the members model: its name, its type and
// its delay, highlighted while the group uses it, with a dot when the user has
// fixed it in an automatic group. Taps go out as signals; the page decides.
Item {
    id: member

    required property int index
    required property string name
    required property string type
    // Of the group the list shows.
    property string groupName
    property string groupType
    property string testUrl
    readonly property bool current: choice.selectedName !== "" && choice.selectedName === name
    readonly property bool fixed: (groupType === "URLTest" || groupType === "Fallback") && choice.storedName === name

    signal tapped(string name, bool current)
    signal delayTapped(string name)

    objectName: "proxyMember_" + name
    implicitWidth: 220
    implicitHeight: 72

    GroupChoice {
        id: choice
        groupName: member.groupName
    }

    CommonCard {
        objectName: "proxyMemberCard"
        anchors.fill: parent
        type: CommonCardType.Plain
        radius: 14
        interactive: true
        selected: member.current
        onActivated: member.tapped(member.name, member.current)

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 4

            Text {
                objectName: "memberName"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: EmojiRuns.hasEmoji(member.name) ? EmojiRuns.richText(member.name) : member.name
                textFormat: EmojiRuns.hasEmoji(member.name) ? Text.RichText : Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                font.pixelSize: 14
                font.letterSpacing: 0.1
                font.weight: Font.DemiBold
                color: ColorScheme.color("onSurface")
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "memberType"
                    Layout.fillWidth: true
                    text: member.type
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: ColorScheme.color("onSurfaceVariant")
                }
                ProxyDelayLabel {
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 16
                    proxyName: member.name
                    testUrl: member.testUrl
                }
            }
        }
    }
    // The corner that tests the delay without selecting.
    MouseArea {
        objectName: "memberDelayArea"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: 76
        height: 36
        cursorShape: Qt.PointingHandCursor
        onClicked: member.delayTapped(member.name)
    }
    Rectangle {
        objectName: "memberFixedMarker"
        visible: member.fixed
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        width: 6
        height: 6
        radius: 3
        color: ColorScheme.color("primary")
    }
}
