import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The shared look of the dashboard's notices: a tinted box with an icon, the
// message (outside text, shown as plain text) and one compact button.
Item {
    id: notice

    property string message
    property string icon
    property string buttonIcon
    property string buttonLabel
    signal pressed()

    readonly property color foreground: ColorScheme.color("onTertiaryContainer")

    implicitHeight: visible ? 18 + box.implicitHeight : 0

    Rectangle {
        id: box
        y: 18
        width: notice.width
        implicitHeight: Math.max(messageText.implicitHeight, action.implicitHeight, 18) + 20
        radius: 8
        color: ColorVariants.at(ColorScheme.color("tertiaryContainer"), 0.58)
        border.width: 1
        border.color: ColorVariants.at(ColorScheme.color("tertiary"), 0.26)

        Text {
            id: leading
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: notice.icon
            font.family: Icons.family
            font.pixelSize: 18
            color: notice.foreground
        }
        Text {
            id: messageText
            objectName: "noticeMessage"
            anchors { left: leading.right; leftMargin: 10; right: action.left; rightMargin: 8
                      verticalCenter: parent.verticalCenter }
            text: notice.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: notice.foreground
        }
        AbstractButton {
            id: action
            objectName: "noticeButton"
            anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
            leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
            hoverEnabled: true
            Accessible.name: notice.buttonLabel
            onClicked: notice.pressed()
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            background: Rectangle {
                radius: 6
                color: action.hovered ? ColorVariants.at(notice.foreground, 0.08) : "transparent"
            }
            contentItem: Row {
                spacing: 4
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: notice.buttonIcon
                    font.family: Icons.family
                    font.pixelSize: 16
                    color: notice.foreground
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: notice.buttonLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: notice.foreground
                }
            }
        }
    }
}
