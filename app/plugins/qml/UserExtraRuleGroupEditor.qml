import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// One rule group's editor: the name, committed on every valid change, and
// the reorderable rules with their rule and batch dialogs. Notices float at
// its bottom for 1.5 s.
AdaptiveSheetScaffold {
    id: sheet

    required property UserExtraRuleGroupEditorModel model
    required property PluginConfigEditorModel opener
    // The name's message shows once the user has typed.
    property bool nameTouched: false

    objectName: "ruleGroupEditor:" + sheetType
    // As wide as the side sheet may be.
    implicitWidth: 520
    title: model.title

    Item {
        id: area
        width: parent.width
        height: sheet.isBottom ? Math.min(column.implicitHeight + 24, 560) : sheet.height - 56
        implicitHeight: height

        Flickable {
            anchors.fill: parent
            contentHeight: column.implicitHeight + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: column
                x: 16
                y: 8
                width: parent.width - 32
                spacing: 8

                TextField {
                    objectName: "groupName"
                    width: parent.width
                    placeholderText: Messages.name
                    text: sheet.model.nameText
                    onTextEdited: {
                        sheet.nameTouched = true;
                        sheet.model.nameText = text;
                    }
                }
                Label {
                    objectName: "groupNameError"
                    width: parent.width
                    visible: sheet.nameTouched && text !== ""
                    text: sheet.model.nameError
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: ColorScheme.color("error")
                }
                Item {
                    width: parent.width
                    height: Math.max(rulesHeading.implicitHeight, headingButtons.implicitHeight)
                    Label {
                        id: rulesHeading
                        anchors { left: parent.left; right: headingButtons.left; verticalCenter: parent.verticalCenter }
                        text: Messages.userExtraRulesProxyRules
                        font.weight: 600
                        elide: Text.ElideRight
                    }
                    Row {
                        id: headingButtons
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        spacing: 4
                        Button {
                            objectName: "batchInput"
                            flat: true
                            text: Messages.userExtraRulesBatchInput
                            onClicked: sheet.opener.openRuleBatchDialog(sheet.model)
                        }
                        Button {
                            objectName: "addRule"
                            flat: true
                            text: Messages.userExtraRulesAddRule
                            onClicked: sheet.opener.openRuleDialog(sheet.model, -1)
                        }
                    }
                }
                ReorderableList {
                    objectName: "ruleList"
                    visible: sheet.model.hasRules
                    width: parent.width
                    model: sheet.model.rules
                    handleToolTip: Messages.userExtraRulesDragToReorder
                    onMoveRequested: (from, gap) => sheet.model.moveRule(from, gap)
                    rowDelegate: Item {
                        id: ruleRow
                        property var listRow  // the list's row holder, given when made
                        // A removed row drops its model before its holder goes.
                        readonly property string rule: listRow && listRow.rowModel ? listRow.rowModel.modelData : ""
                        objectName: "rule:" + rule
                        implicitHeight: Math.max(48, ruleText.implicitHeight + 16)
                        MouseArea {
                            objectName: "editRule"
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: sheet.opener.openRuleDialog(sheet.model, ruleRow.listRow.index)
                        }
                        Label {
                            id: ruleText
                            anchors { left: parent.left; right: deleteRule.left; verticalCenter: parent.verticalCenter }
                            text: ruleRow.rule
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        ToolButton {
                            id: deleteRule
                            objectName: "deleteRule"
                            anchors { right: parent.right; rightMargin: 40; verticalCenter: parent.verticalCenter }
                            font.family: Icons.family
                            text: Icons.glyph(0xE1B9)
                            ToolTip.visible: hovered
                            ToolTip.text: Messages["delete"]
                            onClicked: sheet.model.deleteRule(ruleRow.listRow.index)
                        }
                    }
                }
                Label {
                    objectName: "noRules"
                    visible: !sheet.model.hasRules
                    text: Messages.noData
                    color: ColorScheme.color("onSurfaceVariant")
                }
            }
        }

        UserExtraRuleNotice {
            id: notice
            wide: sheet.Window.width >= 600
        }
    }

    Connections {
        target: sheet.model
        function onNotice(text) { notice.show(text); }
    }
}
