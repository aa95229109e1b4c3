import QtQuick
import QtQuick.Controls
import Qirvo.L10n
import Qirvo.Ui
import Qirvo.Proxies

// The providers view: proxy providers, then rule providers, each section only
// when it has rows; the header action syncs every provider.
AdaptiveSheetScaffold {
    id: sheet

    objectName: "providersPage"
    title: Messages.providers
    actions: [
        ToolButton {
            objectName: "providersSyncAll"
            font.family: Icons.family
            font.pixelSize: 22
            text: "sync"
            onClicked: providersModel.syncAll()
        }
    ]

    ProvidersPageModel {
        id: providersModel
    }

    Flickable {
        anchors.fill: parent
        contentHeight: sections.implicitHeight + 16
        clip: true
        Column {
            id: sections
            width: parent.width
            Repeater {
                model: [
                    { key: "proxyProviders", title: Messages.proxyProviders, rows: providersModel.proxyProviders },
                    { key: "ruleProviders", title: Messages.ruleProviders, rows: providersModel.ruleProviders }
                ]
                delegate: Column {
                    id: section
                    required property var modelData
                    objectName: "providersSection_" + modelData.key
                    width: sections.width
                    visible: rows.count > 0
                    SectionHeader {
                        title: section.modelData.title
                    }
                    ListView {
                        id: rows
                        width: parent.width
                        height: contentHeight
                        interactive: false
                        model: section.modelData.rows
                        delegate: ExternalProviderItem {
                            page: providersModel
                        }
                    }
                }
            }
        }
    }
}
