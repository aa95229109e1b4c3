import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The marketplace tab: a ring while the catalogue loads, the error with a
// retry when it failed, else the tag bar over the cards of the chosen tag.
Item {
    id: view

    MarketplaceModel {
        id: market
        navigator: view.Nav.navigator
    }

    BusyIndicator {
        objectName: "marketplaceLoading"
        anchors.centerIn: parent
        visible: market.status === MarketplaceModel.Loading
        running: visible
    }

    PluginLoadErrorView {
        objectName: "marketplaceError"
        anchors.centerIn: parent
        visible: market.status === MarketplaceModel.Failed
        heading: Messages.pluginMarketplaceLoadError
        retryLabel: Messages.pluginMarketplaceRetry
        errorText: market.errorText
        onRetry: market.retry()
    }

    Column {
        anchors.fill: parent
        visible: market.status === MarketplaceModel.Ready

        ListView {
            id: tagBar
            objectName: "marketplaceTagBar"
            visible: market.showTagBar
            width: parent.width
            height: visible ? 48 : 0
            orientation: ListView.Horizontal
            spacing: 8
            leftMargin: 16
            rightMargin: 16
            header: Item {
                width: allChip.width + 8
                height: 48
                PluginChoiceChip {
                    id: allChip
                    objectName: "tagChip:all"
                    anchors.verticalCenter: parent.verticalCenter
                    label: Messages.pluginMarketplaceAllTags
                    selected: market.allSelected
                    onClicked: market.selectTag("")
                }
            }
            model: market.tags
            delegate: Item {
                id: tagCell
                required property string tag
                required property string label
                required property bool selected
                width: chip.width
                height: 48
                PluginChoiceChip {
                    id: chip
                    objectName: "tagChip:" + tagCell.tag
                    anchors.verticalCenter: parent.verticalCenter
                    label: tagCell.label
                    selected: tagCell.selected
                    onClicked: market.selectTag(tagCell.tag)
                }
            }
        }

        Item {
            width: parent.width
            height: parent.height - tagBar.height

            PluginEmptyView {
                objectName: "marketplaceEmpty"
                anchors.centerIn: parent
                visible: market.empty
                icon: 0xF03F
                text: Messages.pluginMarketplaceEmpty
            }

            ListView {
                objectName: "marketplaceList"
                anchors.fill: parent
                visible: !market.empty
                clip: true
                spacing: 12
                topMargin: 8
                bottomMargin: 16
                reuseItems: true
                model: market.items
                delegate: MarketplacePluginCard {
                    width: ListView.view.width - 32
                    x: 16
                    market: market
                }
            }
        }
    }
}
