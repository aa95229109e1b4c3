import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A confirmation: closes with true (confirmed) or false (cancelled).
Pane {
    id: dialog

    property Route route
    property string title
    property string message
    property string confirmLabel
    property string cancelLabel

    objectName: "confirmDialog"
    implicitWidth: 360
    padding: 24

    Column {
        width: parent.width
        spacing: 16

        Label {
            objectName: "confirmTitle"
            width: parent.width
            text: dialog.title
            textFormat: Text.PlainText
            font.pixelSize: 20
            elide: Text.ElideRight
        }
        Label {
            objectName: "confirmMessage"
            width: parent.width
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            Button {
                objectName: "confirmCancel"
                text: dialog.cancelLabel
                flat: true
                onClicked: dialog.route.close(false)
            }
            Button {
                objectName: "confirmAccept"
                text: dialog.confirmLabel
                highlighted: true
                onClicked: dialog.route.close(true)
            }
        }
    }
}
