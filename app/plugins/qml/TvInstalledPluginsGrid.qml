import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The installed plugins on the TV plugins page: those without rule groups in
// installed order, two columns; a ring while loading, the error (no retry)
// when the list failed.
FocusScope {
    id: view

    readonly property alias model: installedModel

    objectName: "tvInstalledPluginsGrid"

    TvInstalledPluginsModel {
        id: installedModel
        navigator: view.Nav.navigator
    }

    BusyIndicator {
        objectName: "tvInstalledLoading"
        anchors.centerIn: parent
        visible: installedModel.status === TvInstalledPluginsModel.Loading
        running: visible
    }

    Column {
        objectName: "tvInstalledError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: installedModel.status === TvInstalledPluginsModel.Failed
        spacing: 12
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            font.family: Icons.family
            font.pixelSize: 48
            text: Icons.glyph(0xE238)
            color: ColorScheme.color("error")
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: installedModel.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ColorScheme.color("error")
        }
    }

    PluginEmptyView {
        objectName: "tvInstalledEmpty"
        anchors.centerIn: parent
        visible: installedModel.status === TvInstalledPluginsModel.Ready && installedModel.empty
        icon: 0xF126
        text: Messages.pluginMarketplaceEmpty
    }

    GridView {
        id: grid
        objectName: "tvInstalledCards"
        anchors.fill: parent
        anchors.margins: 16
        visible: installedModel.status === TvInstalledPluginsModel.Ready && !installedModel.empty
        focus: visible
        clip: true
        keyNavigationEnabled: false
        cellWidth: width / 2
        cellHeight: cellWidth / 2.6
        model: installedModel.items
        // A scope: the view's focus on its current cell reaches the card.
        delegate: FocusScope {
            id: cell
            required property int index
            required property string pluginId
            required property string name
            required property string description
            required property string compatibilityMessage
            required property bool active
            required property bool required
            required property bool hasSettings
            width: grid.cellWidth
            height: grid.cellHeight
            TvInstalledPluginCard {
                x: 6
                y: 6
                width: cell.width - 12
                height: cell.height - 12
                autofocus: cell.index === 0
                pluginId: cell.pluginId
                name: cell.name
                description: cell.description
                compatibilityMessage: cell.compatibilityMessage
                active: cell.active
                required: cell.required
                hasSettings: cell.hasSettings
                installed: installedModel
            }
        }
    }
}
