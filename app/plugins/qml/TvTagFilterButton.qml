import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A tag button of the TV plugins panel: an optional icon and the label, ending
// with a check mark when selected; filled in the secondary container colours
// when selected, lightly when only focused, with the TV focus border while
// focused.
TvFocusable {
    id: button

    property int icon: 0
    property bool mirrored: false
    property string label
    property bool isSelected: false

    signal clicked()

    implicitWidth: 196
    implicitHeight: 40
    onSelected: button.clicked()

    Rectangle {
        objectName: "tvTagFill"
        width: button.width
        height: button.height
        radius: 10
        color: button.isSelected ? ColorScheme.color("secondaryContainer")
             : button.focused ? Qt.alpha(ColorScheme.color("onSurface"), 0.08) : "transparent"
        border.width: button.focused ? 3 : 0
        border.color: ColorScheme.color("primary")
        Behavior on color { ColorAnimation { duration: 200 } }
        Behavior on border.width { NumberAnimation { duration: 200 } }

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Label {
                visible: button.icon !== 0
                anchors.verticalCenter: parent.verticalCenter
                font.family: Icons.family
                font.pixelSize: 18
                text: Icons.glyph(button.icon)
                transform: Scale {
                    origin.x: 9
                    xScale: button.mirrored && button.LayoutMirroring.enabled ? -1 : 1
                }
                color: ColorScheme.color("onSurfaceVariant")
            }
            Label {
                objectName: "tvTagLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: button.isSelected ? 600 : 400
                color: button.isSelected ? ColorScheme.color("onSecondaryContainer") : ColorScheme.color("onSurface")
            }
        }
        Label {
            objectName: "tvTagCheck"
            visible: button.isSelected
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            font.family: Icons.family
            font.pixelSize: 18
            text: Icons.glyph(0xE156)
            color: ColorScheme.color("onSecondaryContainer")
        }
    }
    TapHandler {
        onTapped: button.clicked()
    }
}
