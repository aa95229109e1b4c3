import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Screens

// What the core reported, boxed and selectable, with the version and a Copy
// that puts the whole report on the clipboard. A tap outside closes it too.
AppDialog {
    id: dialog

    // The opener's values.
    property string message
    property string detail
    property var hint
    property string versionLine
    property string time
    property double timestamp: 0
    readonly property CoreErrorDialogModel error: dialogModel as CoreErrorDialogModel

    objectName: "coreErrorDialog"
    dialogModel: CoreErrorDialogModel {
        message: dialog.message
        detail: dialog.detail
        hint: dialog.hint
        versionLine: dialog.versionLine
        timestamp: dialog.timestamp
    }

    Column {
        width: parent.width
        spacing: 12

        Rectangle {
            objectName: "coreErrorHintBox"
            width: parent.width
            height: hintRow.implicitHeight + 24
            radius: 8
            color: Qt.alpha(ColorScheme.color("errorContainer"), 0.3)
            Row {
                id: hintRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                Label {
                    text: "error_outline"
                    font.family: "Material Icons"
                    font.pixelSize: 20
                    color: ColorScheme.color("error")
                }
                Label {
                    width: parent.width - 28
                    text: Messages.coreErrorHint
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ColorScheme.color("error")
                }
            }
        }
        Rectangle {
            objectName: "coreErrorUserMessage"
            visible: (dialog.error?.userMessage ?? "") !== ""
            width: parent.width
            height: visible ? userRow.implicitHeight + 24 : 0
            radius: 8
            color: Qt.alpha(ColorScheme.color("tertiaryContainer"), 0.42)
            border.color: Qt.alpha(ColorScheme.color("tertiary"), 0.24)
            Row {
                id: userRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                Label {
                    text: "info_outline"
                    font.family: "Material Icons"
                    font.pixelSize: 20
                }
                Label {
                    width: parent.width - 28
                    text: dialog.error?.userMessage ?? ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
            }
        }
        Label {
            objectName: "coreErrorVersion"
            visible: dialog.versionLine !== ""
            width: parent.width
            text: "App Version: " + dialog.versionLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: 0.7
        }
        Column {
            width: parent.width
            spacing: 4
            Label {
                text: Messages.errorMessage + ":"
                textFormat: Text.PlainText
                font.weight: Font.Bold
            }
            Rectangle {
                objectName: "coreErrorBox"
                width: parent.width
                height: Math.min(200, shown.implicitHeight + 16)
                radius: 8
                color: ColorScheme.color("surfaceContainerHighest")
                Flickable {
                    id: boxScroll
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    contentWidth: width
                    contentHeight: shown.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { }
                    // The core's own words: selectable, never read as markup.
                    TextEdit {
                        id: shown
                        objectName: "coreErrorText"
                        width: boxScroll.width
                        text: dialog.error?.shownText ?? ""
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.family: "JetBrainsMono"
                        font.pixelSize: 12
                        color: ColorScheme.color("onSurface")
                    }
                }
            }
        }
        Label {
            objectName: "coreErrorFeedback"
            width: parent.width
            text: Messages.feedbackHint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: 0.7
        }
    }
}
