import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// One option of a TV option list: the label (bold when selected), an optional
// subtitle, and at the end the trailing item or the selected check. Focus
// fills it and draws the ring's edge along its left side; the activation keys
// and a tap both run `tapped`.
TvFocusable {
    id: tile

    property string label
    property string subtitle
    property bool selected: false
    property Component trailing: null

    signal tapped()

    autofocus: true
    implicitWidth: 320
    implicitHeight: fill.implicitHeight
    onSelected: tile.tapped()

    Rectangle {
        id: fill
        objectName: "optionTileFill"
        width: tile.width
        implicitHeight: line.implicitHeight + 28
        height: implicitHeight
        color: tile.focused ? Qt.alpha(ColorScheme.color("primaryContainer"), 0.5) : "transparent"
        Behavior on color { ColorAnimation { duration: 150 } }

        Rectangle {
            objectName: "optionTileEdge"
            visible: tile.focused
            width: 3
            height: parent.height
            color: ColorScheme.color("primary")
        }

        Row {
            id: line
            x: 20
            y: 14
            width: parent.width - 40
            spacing: 8

            Column {
                width: line.width - end.width - line.spacing
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Label {
                    objectName: "optionTileLabel"
                    width: parent.width
                    text: tile.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    font.weight: tile.selected ? Font.DemiBold : Font.Normal
                }
                Label {
                    visible: tile.subtitle !== ""
                    width: parent.width
                    text: tile.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: Qt.alpha(ColorScheme.color("onSurface"), 0.6)
                }
            }
            Loader {
                id: end
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: tile.trailing !== null ? tile.trailing : tile.selected ? check : null
                // The trailing item takes no taps: the tile does.
                enabled: false
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: tile.tapped()
        }
    }

    Component {
        id: check
        Label {
            objectName: "optionTileCheck"
            text: Icons.glyph(0xe156)
            font.family: Icons.family
            font.pixelSize: 20
            color: ColorScheme.color("primary")
        }
    }
}
