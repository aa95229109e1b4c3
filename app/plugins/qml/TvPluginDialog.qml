import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The TV dialog of a plugin: version and author, the description, the notice
// when it needs a newer app, its tags (marketplace), or its status
// (installed); the frame draws the actions.
AppDialog {
    id: dialog

    // The same object as the frame's model, by its own type.
    required property TvPluginDialogModel plugin

    objectName: "tvPluginDialog"

    Column {
        width: parent.width
        spacing: 12

        Label {
            objectName: "tvDialogVersion"
            width: parent.width
            text: dialog.plugin?.versionLine ?? ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
        Label {
            objectName: "tvDialogDescription"
            width: parent.width
            text: dialog.plugin?.description ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        PluginIncompatibleNotice {
            width: parent.width
            visible: (dialog.plugin?.compatibilityMessage ?? "") !== ""
            message: dialog.plugin?.compatibilityMessage ?? ""
        }
        Flow {
            objectName: "tvDialogTags"
            width: parent.width
            spacing: 6
            visible: (dialog.plugin?.tags.length ?? 0) > 0
            Repeater {
                model: dialog.plugin?.tags ?? []
                delegate: TvPluginTagLabel {
                    required property var modelData
                    label: modelData
                }
            }
        }
        Row {
            objectName: "tvDialogStatus"
            visible: dialog.plugin?.showStatus ?? false
            spacing: 8
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: Messages.status
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: statusText.implicitWidth + 16
                height: 22
                radius: 11
                color: dialog.plugin?.active ? ColorScheme.color("primaryContainer") : ColorScheme.color("surfaceContainerHighest")
                Label {
                    id: statusText
                    objectName: "tvDialogStatusText"
                    anchors.centerIn: parent
                    text: dialog.plugin?.active ? Messages.pluginEnabled : Messages.pluginDisabled
                    font.pixelSize: 11
                    color: dialog.plugin?.active ? ColorScheme.color("onPrimaryContainer") : ColorScheme.color("onSurfaceVariant")
                }
            }
            Label {
                visible: dialog.plugin?.required ?? false
                anchors.verticalCenter: parent.verticalCenter
                font.family: Icons.family
                font.pixelSize: 14
                text: Icons.glyph(0xE3B1)
                color: ColorScheme.color("onSurfaceVariant")
            }
            Label {
                visible: dialog.plugin?.required ?? false
                anchors.verticalCenter: parent.verticalCenter
                text: Messages.pluginPreinstalled
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
        }
    }
}
