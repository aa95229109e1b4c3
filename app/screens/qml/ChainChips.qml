import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A connection's chain as shown (the core's order reversed): small rounded
// chips with a chevron between them, in a horizontal scrolling row 22 high.
ListView {
    id: chips

    property var chain: []

    objectName: "chainChips"
    orientation: ListView.Horizontal
    height: 22
    interactive: contentWidth > width
    clip: true
    model: chips.chain
    delegate: Row {
        id: chip
        required property int index
        required property string modelData
        height: 22
        spacing: 2
        Label {
            visible: chip.index > 0
            anchors.verticalCenter: parent.verticalCenter
            font.family: Icons.family
            font.pixelSize: 14
            text: "chevron_right"
            color: ColorScheme.color("onSurfaceVariant")
        }
        Rectangle {
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            width: name.implicitWidth + 12
            radius: 6
            color: ColorScheme.color("secondaryContainer")
            Label {
                id: name
                anchors.centerIn: parent
                text: chip.modelData
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ColorScheme.color("onSecondaryContainer")
            }
        }
    }
}
