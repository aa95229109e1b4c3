import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// One plugin of the marketplace: name, version and author, the action button,
// the description, the notice when it needs a newer app, and its tags. A tap
// outside the button opens the detail sheet.
CommonCard {
    id: card

    required property string pluginId
    required property string name
    required property string versionLine
    required property string description
    required property string compatibilityMessage
    required property bool compatible
    required property bool installed
    required property bool required
    required property var tags
    property MarketplaceModel market

    objectName: "marketplaceCard:" + pluginId
    interactive: true
    implicitHeight: column.implicitHeight + 32
    onActivated: market.openDetail(pluginId)

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        Item {
            width: parent.width
            height: Math.max(header.implicitHeight, button.implicitHeight)
            Column {
                id: header
                anchors { left: parent.left; right: button.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                Label {
                    width: parent.width
                    text: card.name
                    textFormat: Text.PlainText
                    font.weight: 600
                    elide: Text.ElideRight
                }
                Label {
                    width: parent.width
                    text: card.versionLine
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ColorScheme.color("onSurfaceVariant")
                    elide: Text.ElideRight
                }
            }
            MarketplaceActionButton {
                id: button
                objectName: "cardAction"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                kind: { card.market.busy; return card.market.buttonKind(card.installed, card.required); }
                enabledNow: { card.market.busy; return card.market.buttonEnabled(card.installed, card.required, card.compatible); }
                onInstall: card.market.install(card.pluginId)
                onUninstall: card.market.uninstall(card.pluginId)
            }
        }
        Label {
            width: parent.width
            text: card.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
        PluginIncompatibleNotice {
            width: parent.width
            visible: !card.compatible && card.compatibilityMessage !== ""
            message: card.compatibilityMessage
        }
        Flow {
            width: parent.width
            spacing: 6
            Repeater {
                model: card.tags
                delegate: PluginTagChip {
                    required property var modelData
                    label: modelData.label
                    icon: modelData.icon
                    mirrored: modelData.mirrored
                }
            }
        }
    }
}
