import QtQuick
import Qirvo.Ui

// A confirmation or notice: the app's frame around a message body.
AppDialog {
    id: dialog

    property string message

    objectName: "messageDialog"

    DialogMessageBody {
        message: dialog.message
    }
}
