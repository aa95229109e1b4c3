import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// One installed plugin: name and description (dimmed while not active), the
// notice when it needs a newer app, the settings button, the switch (a ring
// while any plugin action runs; none for a required plugin), and a lock where
// the card cannot be dragged.
Rectangle {
    id: card

    // The row's roles (InstalledCardRow).
    property var row
    property InstalledPluginsListModel list
    // Space left free at the end for the list's drag handle.
    property real reservedEnd: 0

    objectName: row ? "installedCard:" + row.pluginId : "installedCard"
    implicitHeight: Math.max(64, content.implicitHeight + 24)
    height: implicitHeight
    radius: 12
    color: ColorScheme.color("surfaceContainerLow")
    border.width: 1
    border.color: row && row.active ? ColorVariants.at(ColorScheme.color("primary"), 0.3)
                                    : ColorScheme.color("surfaceContainerHighest")

    Row {
        id: trailing
        anchors { right: parent.right; rightMargin: 8 + card.reservedEnd; verticalCenter: parent.verticalCenter }
        spacing: 4
        ToolButton {
            objectName: "configureButton"
            visible: card.row !== null && card.row !== undefined && card.row.hasSettings
            enabled: visible && card.row.mayConfigure
            font.family: Icons.family
            font.pixelSize: 20
            text: Icons.glyph(0xF36E)
            ToolTip.visible: hovered
            ToolTip.text: "配置"
            onClicked: card.list.configure(card.row.pluginId)
        }
        BusyIndicator {
            objectName: "switchBusy"
            visible: card.row && !card.row.required && card.list && card.list.busy
            running: visible
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
        }
        Switch {
            objectName: "enableSwitch"
            visible: card.row && !card.row.required && !(card.list && card.list.busy)
            enabled: card.row && card.row.mayToggle
            checked: card.row ? card.row.enabled : false
            onToggled: card.list.setEnabled(card.row.pluginId, checked)
        }
        Label {
            objectName: "lockIcon"
            visible: card.row && !card.row.draggable
            anchors.verticalCenter: parent.verticalCenter
            opacity: 0.5
            font.family: Icons.family
            font.pixelSize: 20
            text: Icons.glyph(0xE3B1)
        }
    }

    Column {
        id: content
        anchors { left: parent.left; leftMargin: 16; right: trailing.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 4
        Label {
            objectName: "cardTitle"
            width: parent.width
            text: card.row ? card.row.name : ""
            textFormat: Text.PlainText
            font.weight: 500
            elide: Text.ElideRight
            color: card.row && card.row.active ? ColorScheme.color("onSurface")
                                               : ColorVariants.at(ColorScheme.color("onSurface"), 0.5)
        }
        Label {
            width: parent.width
            text: card.row ? card.row.description : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
        PluginIncompatibleNotice {
            width: parent.width
            visible: card.row && card.row.compatibilityMessage !== ""
            message: card.row ? card.row.compatibilityMessage : ""
        }
    }
}
