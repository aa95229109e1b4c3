import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Screens

// A new version: the message and, when there are any, the release notes in a
// box of their own. Forced, it has no Cancel and its route refuses back,
// Escape and the barrier; "Update Now" then runs and the dialog stays.
AppDialog {
    id: dialog

    // The opener's values.
    property bool forced
    property string title
    property string message
    property string releaseNotesTitle
    property string releaseNotes
    property var actions: []
    property QtObject controller

    objectName: "updateDialog"
    dialogModel: UpdateDialogViewModel {
        dialogTitle: dialog.title
        forced: dialog.forced
        actions: dialog.actions
        controller: dialog.controller
    }

    // The body scrolls once it is taller than 350.
    Flickable {
        id: body
        objectName: "updateBody"
        width: parent.width
        height: Math.min(column.implicitHeight, 350)
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { visible: body.interactive }

        Column {
            id: column
            width: body.width
            spacing: 12

            Label {
                objectName: "updateMessage"
                width: parent.width
                text: dialog.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                visible: dialog.releaseNotes !== ""
                width: parent.width
                text: dialog.releaseNotesTitle
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
            }
            Rectangle {
                objectName: "releaseNotesBox"
                visible: dialog.releaseNotes !== ""
                width: parent.width
                height: visible ? notes.implicitHeight + 24 : 0
                radius: 8
                color: ColorScheme.color("surfaceContainerHighest")
                // The service's text, shown as written: never read as markup.
                Label {
                    id: notes
                    objectName: "releaseNotes"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: dialog.releaseNotes
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
