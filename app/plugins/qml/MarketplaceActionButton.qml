import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The install button of a card or sheet: a ring while any plugin action runs,
// else "Install", "Uninstall" or the disabled "Preinstalled".
Item {
    id: action

    property int kind: MarketplaceButton.Install
    property bool enabledNow: false
    signal install()
    signal uninstall()

    implicitWidth: kind === MarketplaceButton.BusyRing ? 24 : button.implicitWidth
    implicitHeight: kind === MarketplaceButton.BusyRing ? 24 : button.implicitHeight

    BusyIndicator {
        objectName: "busyRing"
        anchors.centerIn: parent
        width: 24
        height: 24
        visible: action.kind === MarketplaceButton.BusyRing
        running: visible
    }
    Button {
        id: button
        objectName: "actionButton"
        anchors.fill: parent
        visible: action.kind !== MarketplaceButton.BusyRing
        highlighted: action.kind === MarketplaceButton.Install
        flat: action.kind !== MarketplaceButton.Install
        enabled: action.enabledNow
        text: action.kind === MarketplaceButton.Install ? Messages.pluginInstall
              : action.kind === MarketplaceButton.Uninstall ? Messages.pluginUninstall
              : Messages.pluginPreinstalled
        onClicked: {
            if (action.kind === MarketplaceButton.Install)
                action.install();
            else if (action.kind === MarketplaceButton.Uninstall)
                action.uninstall();
        }
    }
}
