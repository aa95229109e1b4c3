import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The details of one marketplace plugin, as it was when the sheet opened; its
// install and uninstall close the sheet and leave the core's configuration to
// the next configuration run.
AdaptiveSheetScaffold {
    id: sheet

    required property PluginDetailSheetModel model

    objectName: "pluginDetailSheet:" + sheetType
    title: model.name

    Flickable {
        width: parent.width
        height: sheet.isBottom ? Math.min(contentHeight, 480) : sheet.height - 56
        implicitHeight: height
        contentHeight: column.implicitHeight + 32
        clip: true

        Column {
            id: column
            x: 16
            y: 8
            width: parent.width - 32
            spacing: 12

            Label {
                width: parent.width
                text: sheet.model.versionText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
            Label {
                text: Messages.pluginDescription
                font.weight: 600
            }
            Label {
                width: parent.width
                text: sheet.model.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            PluginIncompatibleNotice {
                width: parent.width
                visible: !sheet.model.compatible && sheet.model.compatibilityMessage !== ""
                message: sheet.model.compatibilityMessage
            }
            Label {
                text: Messages.pluginTags
                font.weight: 600
            }
            Flow {
                width: parent.width
                spacing: 6
                Repeater {
                    model: sheet.model.tags
                    delegate: PluginTagChip {
                        required property var modelData
                        label: modelData.label
                        icon: modelData.icon
                        mirrored: modelData.mirrored
                    }
                }
            }
            MarketplaceActionButton {
                objectName: "sheetAction"
                width: parent.width
                kind: { sheet.model.busy; return sheet.model.buttonKind(sheet.model.installed, sheet.model.required); }
                enabledNow: { sheet.model.busy; return sheet.model.buttonEnabled(sheet.model.installed, sheet.model.required, sheet.model.compatible); }
                onInstall: sheet.model.install()
                onUninstall: sheet.model.uninstall()
            }
        }
    }
}
