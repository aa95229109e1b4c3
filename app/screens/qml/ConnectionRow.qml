import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// An active connection: title, chain, subtitle, its two speeds and a close button.
Item {
    id: row

    required property string id
    required property string title
    required property var chain
    required property string subtitle
    required property string uploadSpeed
    required property string downloadSpeed
    signal closeRequested(string id)
    signal detailRequested(string id)

    objectName: "connectionRow:" + id
    height: chain.length > 0 ? 76 : 56
    // A tap anywhere but on the row's own buttons opens the detail.
    MouseArea {
        anchors.fill: parent
        onClicked: row.detailRequested(row.id)
    }

    Item {
        anchors { fill: parent; leftMargin: 16; rightMargin: 8 }
        Column {
            anchors { left: parent.left; right: speeds.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 2
            Label {
                width: parent.width
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 14
                color: ColorScheme.color("onSurface")
            }
            ChainChips {
                visible: row.chain.length > 0
                width: parent.width
                chain: row.chain
            }
            Label {
                width: parent.width
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
        }
        Column {
            id: speeds
            objectName: "speeds"
            width: 92
            anchors { right: close.left; verticalCenter: parent.verticalCenter }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: row.uploadSpeed
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: row.downloadSpeed
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
        }
        ToolButton {
            id: close
            objectName: "closeConnection"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            font.family: Icons.family
            font.pixelSize: 18
            text: "close"
            onClicked: row.closeRequested(row.id)
        }
    }
}
