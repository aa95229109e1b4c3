import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The plugins page: the marketplace and the installed plugins as two tabs
// over one swipeable view, opening on the marketplace.
CommonScaffold {
    id: page

    property Route route

    objectName: "pluginsPage"
    title: Messages.pluginMarketplace

    PluginsPageModel {
        id: model
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TabBar {
            id: tabs
            objectName: "pluginsTabBar"
            Layout.fillWidth: true
            currentIndex: model.currentTab
            onCurrentIndexChanged: model.currentTab = currentIndex

            TabButton {
                objectName: "marketplaceTab"
                text: Messages.pluginMarketplaceTab
            }
            TabButton {
                id: installedTab
                objectName: "installedTab"
                // Drawn by the row below; the text names the tab for assistive tools.
                text: Messages.installedPluginsTab
                FontMetrics {
                    id: badgeMetrics
                    font.pixelSize: 11
                }
                contentItem: Row {
                    spacing: 6
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Messages.installedPluginsTab
                        color: installedTab.checked ? ColorScheme.color("primary") : ColorScheme.color("onSurfaceVariant")
                    }
                    Rectangle {
                        objectName: "installedBadge"
                        visible: model.showBadge
                        anchors.verticalCenter: parent.verticalCenter
                        height: 18
                        width: Math.max(18, badgeMetrics.advanceWidth(model.badgeText) + 10)
                        radius: 9
                        color: ColorScheme.color("primaryContainer")
                        Label {
                            anchors.centerIn: parent
                            text: model.badgeText
                            font.pixelSize: 11
                            color: ColorScheme.color("onPrimaryContainer")
                        }
                    }
                }
            }
        }

        SwipeView {
            id: swipe
            objectName: "pluginsSwipe"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            currentIndex: model.currentTab
            onCurrentIndexChanged: model.currentTab = currentIndex

            MarketplaceView {
                objectName: "marketplaceView"
            }
            InstalledPluginsView {
                objectName: "installedPluginsView"
            }
        }
    }
}
