import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// A rule-groups field: its label, the summary, the reorderable groups and the
// button that creates a group. A row's tap or edit button opens the group's
// editor through `opener`.
Column {
    id: root

    property UserExtraRulesFieldModel field
    property PluginConfigEditorModel opener

    objectName: "userExtraRulesField"
    spacing: 8

    Label {
        text: root.field ? root.field.label : ""
        textFormat: Text.PlainText
        font.weight: 600
    }
    Label {
        visible: root.field !== null && root.field.hasDescription
        width: parent.width
        text: root.field ? root.field.description : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ColorScheme.color("onSurfaceVariant")
    }
    Label {
        objectName: "rulesSummary"
        text: root.field ? root.field.summary : ""
        color: ColorScheme.color("onSurfaceVariant")
    }
    ReorderableList {
        objectName: "ruleGroupList"
        visible: root.field !== null && root.field.hasGroups
        width: parent.width
        model: root.field ? root.field.groups : null
        handleToolTip: Messages.userExtraRulesDragToReorder
        onMoveRequested: (from, gap) => root.field.moveGroup(from, gap)
        rowDelegate: Item {
            id: groupRow
            property var listRow  // the list's row holder, given when made
            readonly property var row: listRow ? listRow.rowModel : null
            objectName: row ? "ruleGroup:" + row.id : "ruleGroup"
            implicitHeight: 56
            MouseArea {
                objectName: "openGroup"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.opener.openRuleGroupEditor(root.field, groupRow.row.id)
            }
            Column {
                anchors { left: parent.left; right: buttons.left; verticalCenter: parent.verticalCenter }
                Label {
                    width: parent.width
                    text: groupRow.row ? groupRow.row.name : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Label {
                    text: groupRow.row ? groupRow.row.ruleCountText : ""
                    font.pixelSize: 12
                    color: ColorScheme.color("onSurfaceVariant")
                }
            }
            Row {
                id: buttons
                anchors { right: parent.right; rightMargin: 40; verticalCenter: parent.verticalCenter }
                ToolButton {
                    objectName: "editGroup"
                    font.family: Icons.family
                    text: Icons.glyph(0xE21A)
                    ToolTip.visible: hovered
                    ToolTip.text: Messages.edit
                    onClicked: root.opener.openRuleGroupEditor(root.field, groupRow.row.id)
                }
                ToolButton {
                    objectName: "deleteGroup"
                    font.family: Icons.family
                    text: Icons.glyph(0xE1B9)
                    ToolTip.visible: hovered
                    ToolTip.text: Messages["delete"]
                    onClicked: root.field.deleteGroup(groupRow.row.id)
                }
            }
        }
    }
    Button {
        objectName: "createRuleGroup"
        width: parent.width
        text: Messages.userExtraRulesCreateGroup
        onClicked: root.field.createGroup()
    }
}
