import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A tab button of the TV plugins panel: an icon, the label and an optional
// badge; filled in the primary container colours when selected, lightly when
// only focused, with the TV focus border on all four sides while focused.
TvFocusable {
    id: button

    property int icon: 0
    property string label
    property bool isSelected: false
    property string badge

    implicitWidth: 196
    implicitHeight: 48
    onSelected: button.clicked()
    // The tap and the activation keys both select.
    signal clicked()

    Rectangle {
        id: fill
        objectName: "tvSideTabFill"
        width: button.width
        height: button.height
        radius: 12
        color: button.isSelected ? ColorScheme.color("primaryContainer")
             : button.focused ? Qt.alpha(ColorScheme.color("onSurface"), 0.08) : "transparent"
        border.width: button.focused ? 3 : 0
        border.color: ColorScheme.color("primary")
        Behavior on color { ColorAnimation { duration: 200 } }
        Behavior on border.width { NumberAnimation { duration: 200 } }

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Label {
                anchors.verticalCenter: parent.verticalCenter
                font.family: Icons.family
                font.pixelSize: 20
                text: Icons.glyph(button.icon)
                color: button.isSelected ? ColorScheme.color("onPrimaryContainer") : ColorScheme.color("onSurfaceVariant")
            }
            Label {
                objectName: "tvSideTabLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: button.isSelected ? 600 : 400
                color: button.isSelected ? ColorScheme.color("onPrimaryContainer") : ColorScheme.color("onSurface")
            }
            Rectangle {
                objectName: "tvSideTabBadge"
                visible: button.badge !== ""
                anchors.verticalCenter: parent.verticalCenter
                height: 20
                width: Math.max(20, badgeText.implicitWidth + 12)
                radius: 10
                color: ColorScheme.color("primary")
                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    text: button.badge
                    font.pixelSize: 11
                    color: ColorScheme.color("onPrimary")
                }
            }
        }
    }
    TapHandler {
        onTapped: button.clicked()
    }
}
