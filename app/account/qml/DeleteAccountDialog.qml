import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Account

// The two-step confirmation of an account deletion: the warnings, the
// sentence to type, and the field (at most three lines). The model checks
// the field on Confirm Delete and keeps the dialog open with the error under
// the field while it does not match.
AppDialog {
    id: dialog

    readonly property DeleteAccountDialogModel deletion: dialogModel as DeleteAccountDialogModel

    objectName: "deleteAccountDialog"

    Column {
        width: parent.width
        spacing: 0

        Label {
            objectName: "deleteAccountWarning"
            width: parent.width
            text: dialog.deletion?.warning ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.weight: Font.Medium
        }
        Item { width: 1; height: 12 }
        Label {
            objectName: "deleteAccountFinalWarning"
            width: parent.width
            text: dialog.deletion?.finalWarning ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.weight: Font.Bold
        }
        Item { width: 1; height: 16 }
        Label {
            objectName: "deleteAccountInstruction"
            width: parent.width
            text: dialog.deletion?.instruction ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: ColorScheme.color("onSurfaceVariant")
        }
        Item { width: 1; height: 12 }
        OutlinedTextField {
            objectName: "deleteAccountInput"
            width: parent.width
            focus: true
            hint: dialog.deletion?.inputHint ?? ""
            maxLines: dialog.deletion?.inputMaxLines ?? 3
            error: dialog.deletion?.error ?? ""
            text: dialog.deletion?.text ?? ""
            onEdited: value => {
                if (dialog.deletion)
                    dialog.deletion.text = value;
            }
        }
    }
}
