import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A history entry: the dot (green while the latest poll listed it), title,
// chain and subtitle.
Item {
    id: row

    required property string id
    required property string title
    required property var chain
    required property string subtitle
    required property bool active
    signal detailRequested(string id)

    objectName: "requestRow:" + id
    height: chain.length > 0 ? 76 : 56
    // A tap anywhere but on the row's own buttons opens the detail.
    MouseArea {
        anchors.fill: parent
        onClicked: row.detailRequested(row.id)
    }

    Item {
        anchors { fill: parent; leftMargin: 16; rightMargin: 8 }
        Rectangle {
            id: dot
            objectName: "statusDot"
            width: 8
            height: 8
            radius: 4
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            color: row.active ? "#4CAF50" : Qt.alpha(ColorScheme.color("onSurface"), 0.3)
        }
        Column {
            anchors { left: dot.right; leftMargin: 12; right: parent.right; verticalCenter: parent.verticalCenter }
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
    }
}
