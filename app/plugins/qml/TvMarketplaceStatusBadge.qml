import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n

// A TV marketplace card's state: a small ring while any plugin action runs,
// else "!" when the plugin needs a newer app, "Installed" or "Install".
Item {
    id: badge

    property bool installed: false
    property bool incompatible: false
    property bool busy: false

    objectName: "tvMarketplaceStatusBadge"
    implicitWidth: busy ? 16 : pill.width
    implicitHeight: busy ? 16 : pill.height

    BusyIndicator {
        objectName: "tvBadgeRing"
        visible: badge.busy
        running: visible
        width: 16
        height: 16
        padding: 0
    }
    Rectangle {
        id: pill
        objectName: "tvBadgePill"
        visible: !badge.busy
        width: pillText.implicitWidth + 16
        height: 22
        radius: 11
        color: badge.incompatible ? ColorScheme.color("errorContainer")
             : badge.installed ? ColorScheme.color("primaryContainer") : ColorScheme.color("surfaceContainerHighest")
        Label {
            id: pillText
            objectName: "tvBadgeText"
            anchors.centerIn: parent
            text: badge.incompatible ? "!" : badge.installed ? Messages.pluginInstalled : Messages.pluginInstall
            font.pixelSize: 11
            font.weight: 600
            color: badge.incompatible ? ColorScheme.color("onErrorContainer")
                 : badge.installed ? ColorScheme.color("onPrimaryContainer") : ColorScheme.color("onSurfaceVariant")
        }
    }
}
