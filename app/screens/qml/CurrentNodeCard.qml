import QtQuick
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Screens

// The node traffic leaves through, and its latency at the right.
Item {
    id: card

    objectName: "current-node-card"
    implicitHeight: Math.max(column.implicitHeight, badge.implicitHeight)

    CurrentNodeModel {
        id: node
    }

    Column {
        id: column
        anchors { left: parent.left; right: badge.left; rightMargin: 12; bottom: parent.bottom }
        spacing: 4
        Row {
            spacing: 4
            Text {
                text: Messages.currentNode
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "chevron_right"
                font.family: Icons.family
                font.pixelSize: 14
                color: ColorScheme.color("onSurfaceVariant")
            }
        }
        EmojiText {
            objectName: "current-node-name"
            width: column.width
            text: node.nodeText
            maxLines: 2
            font.pixelSize: 16
            font.weight: Font.Medium
            color: ColorScheme.color("onSurface")
        }
    }

    CurrentNodeDelayBadge {
        id: badge
        anchors { right: parent.right; bottom: parent.bottom }
    }
}
