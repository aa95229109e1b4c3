import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A compact chip: an action chip whose press calls tapped, or a deletable one
// whose delete control does (its body does nothing).
AbstractButton {
    id: chip

    property string label
    property int type: ChipType.Action
    // The icon font's glyph before the label (the button's own `icon` is an image).
    property string iconGlyph

    signal tapped()

    objectName: "commonChip"
    padding: 0
    focusPolicy: type === ChipType.Action ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: type === ChipType.Action
    implicitWidth: implicitContentWidth + 16
    implicitHeight: 32
    onClicked: {
        if (chip.type === ChipType.Action)
            chip.tapped();
    }

    background: Rectangle {
        radius: 8
        antialiasing: true
        color: chip.down ? ColorScheme.color("surfaceContainerHigh") : ColorScheme.color("surfaceContainerLow")
        border.width: 1
        border.color: ColorScheme.color("outlineVariant")
    }
    // The content item is deferred: nothing inside it carries an id.
    contentItem: Row {
        spacing: 0
        Label {
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.iconGlyph !== ""
            text: chip.iconGlyph
            font.family: Icons.family
            font.pixelSize: 18
            color: ColorScheme.color("primary")
        }
        Label {
            objectName: "commonChipLabel"
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 4
            rightPadding: 4
            text: chip.label
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ColorScheme.color("onSurfaceVariant")
        }
        ToolButton {
            objectName: "commonChipDelete"
            anchors.verticalCenter: parent.verticalCenter
            visible: chip.type === ChipType.Delete
            implicitWidth: 24
            implicitHeight: 24
            padding: 0
            font.family: Icons.family
            font.pixelSize: 16
            text: Icons.glyph(0xE16A)
            onClicked: chip.tapped()
        }
    }
}
