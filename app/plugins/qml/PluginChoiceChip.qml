import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A choice chip of the tag bar: no check mark, no outline, filled when selected.
AbstractButton {
    id: chip

    property string label
    property bool selected: false

    implicitWidth: contentItem.implicitWidth + 24
    implicitHeight: 32
    hoverEnabled: true

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: 8
        color: chip.selected ? ColorScheme.color("secondaryContainer") : ColorScheme.color("surfaceContainerLow")
    }
    contentItem: Label {
        text: chip.label
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: chip.selected ? ColorScheme.color("onSecondaryContainer") : ColorScheme.color("onSurfaceVariant")
    }
}
