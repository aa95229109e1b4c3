import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The configuration editor of one installed plugin as a sheet: the notice
// alone for a plugin that needs a newer app; else the header action and the
// form (or the empty note).
AdaptiveSheetScaffold {
    id: sheet

    required property PluginConfigEditorModel model

    objectName: "pluginConfigEditor:" + sheetType
    // As wide as the side sheet may be.
    implicitWidth: 400
    title: model.title
    actions: [
        Button {
            objectName: "headerAction"
            visible: sheet.model.compatible
            enabled: !sheet.model.resetting
            flat: true
            text: sheet.model.resetting ? "" : sheet.model.headerActionLabel
            onClicked: sheet.model.restoreDefaults()
            BusyIndicator {
                anchors.centerIn: parent
                width: 16
                height: 16
                visible: sheet.model.resetting
                running: visible
            }
        }
    ]

    Item {
        width: parent.width
        height: sheet.isBottom ? Math.min(Math.max(form.contentHeight, 160), 520) : sheet.height - 56
        implicitHeight: height

        PluginIncompatibleNotice {
            x: 16
            y: 16
            width: parent.width - 32
            visible: !sheet.model.compatible
            message: sheet.model.incompatibleMessage
        }
        PluginEmptyView {
            anchors.centerIn: parent
            visible: sheet.model.compatible && !sheet.model.hasFields
            icon: 0xF36E
            text: Messages.pluginNoConfigOptions
        }
        ListView {
            id: form
            objectName: "configFields"
            anchors.fill: parent
            visible: sheet.model.compatible && sheet.model.hasFields
            clip: true
            model: sheet.model.rows
            delegate: PluginConfigFieldTile {
                width: ListView.view.width
                editor: sheet.model
            }
        }
    }
}
