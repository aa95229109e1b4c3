import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The marketplace on the TV plugins page: the cards of the chosen tag without
// the plugins that have rule groups, two columns; a ring while loading, the
// error with a focusable retry when the catalogue failed.
FocusScope {
    id: view

    readonly property alias model: marketModel

    objectName: "tvMarketplaceGrid"

    TvMarketplaceGridModel {
        id: marketModel
        navigator: view.Nav.navigator
    }

    BusyIndicator {
        objectName: "tvMarketplaceLoading"
        anchors.centerIn: parent
        visible: marketModel.status === MarketplaceModel.Loading
        running: visible
    }

    Column {
        objectName: "tvMarketplaceError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: marketModel.status === MarketplaceModel.Failed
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
            text: marketModel.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ColorScheme.color("error")
        }
        TvFocusable {
            id: retry
            objectName: "tvMarketplaceRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            width: retryRow.implicitWidth + 32
            height: 40
            focus: marketModel.status === MarketplaceModel.Failed
            onSelected: marketModel.retry()
            Rectangle {
                anchors.fill: parent
                radius: 20
                color: ColorScheme.color("secondaryContainer")
                border.width: retry.focused ? 3 : 0
                border.color: ColorScheme.color("primary")
                Behavior on border.width { NumberAnimation { duration: 200 } }
                Row {
                    id: retryRow
                    anchors.centerIn: parent
                    spacing: 8
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        font.family: Icons.family
                        font.pixelSize: 18
                        text: Icons.glyph(0xE514)
                        color: ColorScheme.color("onSecondaryContainer")
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Messages.pluginMarketplaceRetry
                        color: ColorScheme.color("onSecondaryContainer")
                    }
                }
            }
            TapHandler {
                onTapped: marketModel.retry()
            }
        }
    }

    PluginEmptyView {
        objectName: "tvMarketplaceEmpty"
        anchors.centerIn: parent
        visible: marketModel.status === MarketplaceModel.Ready && marketModel.empty
        icon: 0xF03F
        text: Messages.pluginMarketplaceEmpty
    }

    GridView {
        id: grid
        objectName: "tvMarketplaceCards"
        anchors.fill: parent
        anchors.margins: 16
        visible: marketModel.status === MarketplaceModel.Ready && !marketModel.empty
        focus: visible
        clip: true
        // The arrow keys move focus through the page's own traversal.
        keyNavigationEnabled: false
        cellWidth: width / 2
        cellHeight: cellWidth / 2.2
        model: marketModel.items
        // A scope: the view's focus on its current cell reaches the card.
        delegate: FocusScope {
            id: cell
            required property int index
            required property string pluginId
            required property string name
            required property string versionLine
            required property string description
            required property string compatibilityMessage
            required property bool compatible
            required property bool installed
            required property var tags
            width: grid.cellWidth
            height: grid.cellHeight
            TvMarketplaceCard {
                x: 6
                y: 6
                width: cell.width - 12
                height: cell.height - 12
                autofocus: cell.index === 0
                pluginId: cell.pluginId
                name: cell.name
                versionLine: cell.versionLine
                description: cell.description
                compatibilityMessage: cell.compatibilityMessage
                compatible: cell.compatible
                installed: cell.installed
                tags: cell.tags
                market: marketModel
            }
        }
    }
}
