import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The TV configuration page of one installed plugin: its settings without
// the rule groups as focusable rows, the first focused when the page opens,
// and "Restore Defaults" (a ring while saving). A plugin that needs a newer
// app shows only the notice.
TvPage {
    id: configPage

    required property TvPluginConfigPageModel model

    objectName: "tvPluginConfigPage"
    title: model.title
    actions: [
        TvFocusable {
            id: restore
            objectName: "tvRestoreDefaults"
            visible: configPage.model.compatible && !configPage.model.saving
            width: restoreLabel.implicitWidth + 32
            height: 40
            onSelected: configPage.model.restoreDefaults()
            Rectangle {
                anchors.fill: parent
                radius: 20
                color: restore.focused ? Qt.alpha(ColorScheme.color("primary"), 0.12) : "transparent"
                border.width: restore.focused ? 3 : 0
                border.color: ColorScheme.color("primary")
                Behavior on border.width { NumberAnimation { duration: 200 } }
                Label {
                    id: restoreLabel
                    anchors.centerIn: parent
                    text: Messages.restoreDefaults
                    color: ColorScheme.color("primary")
                }
            }
            TapHandler {
                onTapped: configPage.model.restoreDefaults()
            }
        },
        BusyIndicator {
            objectName: "tvSavingRing"
            visible: configPage.model.compatible && configPage.model.saving
            running: visible
            width: 24
            height: 24
            padding: 0
        }
    ]

    Component.onCompleted: {
        model.setViewItem(configPage);
        // Over the frame's own (empty) body loader, which would keep it.
        rows.focus = true;
    }

    PluginIncompatibleNotice {
        objectName: "tvConfigNotice"
        visible: !configPage.model.compatible
        x: 24
        y: 16
        width: parent.width - 48
        message: configPage.model.incompatibleMessage
    }

    PluginEmptyView {
        objectName: "tvConfigEmpty"
        anchors.centerIn: parent
        visible: configPage.model.compatible && !configPage.model.hasFields
        icon: 0xF36E
        text: Messages.pluginNoConfigOptions
    }

    ListView {
        id: rows
        objectName: "tvConfigRows"
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        visible: configPage.model.compatible && configPage.model.hasFields
        clip: true
        spacing: 12
        topMargin: 8
        bottomMargin: 24
        keyNavigationEnabled: false
        // The first row takes the focus when the page opens.
        focus: true
        model: configPage.model.rows
        delegate: TvPluginConfigFieldRow {
            width: rows.width
            page: configPage.model
        }
    }
}
