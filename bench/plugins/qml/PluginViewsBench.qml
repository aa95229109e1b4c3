import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// One of four lists: the installed plugins list or a rule group's editor, or
// a bare ListView of one text per row of the same rows.
Item {
    id: bench

    property string mode: ""
    property InstalledPluginsListModel installed
    property UserExtraRuleGroupEditorModel group
    property PluginConfigEditorModel opener
    property var bareRows

    Loader {
        anchors.fill: parent
        sourceComponent: bench.mode === "installed" ? installedList
                       : bench.mode === "rules" ? ruleEditor
                       : bench.mode !== "" ? bareList : null
    }
    Component {
        id: installedList
        InstalledPluginsList {
            list: bench.installed
        }
    }
    Component {
        id: ruleEditor
        UserExtraRuleGroupEditor {
            model: bench.group
            opener: bench.opener
            sheetType: "page"
        }
    }
    Component {
        id: bareList
        ListView {
            model: bench.bareRows
            delegate: Label {
                required property string display
                width: ListView.view.width
                height: 48
                text: display
            }
        }
    }
}
