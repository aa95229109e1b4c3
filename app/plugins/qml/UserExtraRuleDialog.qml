import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// Adds a rule or edits one: the type, its description and the match content;
// "Confirm" closes with the rule only while the content is accepted.
AdaptiveSheetScaffold {
    id: sheet

    required property UserExtraRuleDialogModel model

    objectName: "ruleDialog:" + sheetType
    // As wide as the side sheet may be.
    implicitWidth: 520
    title: model.title
    actions: [
        Button {
            objectName: "confirmButton"
            highlighted: true
            text: Messages.confirm
            onClicked: sheet.model.confirm()
        }
    ]

    Column {
        x: 16
        width: parent.width - 32
        spacing: 12
        bottomPadding: 16

        UserExtraRuleSection {
            width: parent.width
            title: Messages.userExtraRulesRuleType
            hint: Messages.userExtraRulesRuleTypeHelp
            ComboBox {
                objectName: "ruleType"
                width: parent.width
                model: sheet.model.types
                currentIndex: sheet.model.typeIndex
                onActivated: index => sheet.model.typeIndex = index
            }
        }
        Rectangle {
            objectName: "ruleTypeDescription"
            width: parent.width
            height: description.implicitHeight + 24
            radius: 8
            color: ColorScheme.color("surfaceContainerHighest")
            Label {
                id: description
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                text: sheet.model.typeDescription
                wrapMode: Text.Wrap
                font.pixelSize: 12
            }
        }
        UserExtraRuleSection {
            width: parent.width
            title: Messages.userExtraRulesRuleContent
            hint: Messages.userExtraRulesRuleContentHint
            TextArea {
                objectName: "ruleContent"
                width: parent.width
                focus: true
                wrapMode: TextEdit.WrapAnywhere
                text: sheet.model.content
                onTextChanged: if (text !== sheet.model.content) sheet.model.content = text
            }
            Label {
                objectName: "ruleContentError"
                width: parent.width
                visible: text !== ""
                text: sheet.model.contentError
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: ColorScheme.color("error")
            }
        }
        Label {
            width: parent.width
            text: Messages.userExtraRulesPolicyRemovedHint
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }
}
