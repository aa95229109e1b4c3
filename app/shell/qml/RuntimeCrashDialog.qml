import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A crash recorded while the app runs: the hint and the report, selectable in
// a scrolling box. Copy and Confirm are the model's actions; only Confirm
// closes it.
AppDialog {
    id: dialog

    property string reportText
    property string recordId
    property string hint

    objectName: "runtimeCrashDialog"

    Column {
        width: parent.width
        height: 400
        spacing: 12

        Label {
            id: hintLabel
            objectName: "runtimeCrashHint"
            width: parent.width
            text: dialog.hint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Rectangle {
            width: parent.width
            height: parent.height - hintLabel.height - 12
            radius: 8
            color: ColorScheme.color("surfaceContainerHighest")
            Flickable {
                id: scroll
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                contentWidth: width
                contentHeight: report.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { }
                TextEdit {
                    id: report
                    objectName: "runtimeCrashReport"
                    width: scroll.width
                    text: dialog.reportText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: "JetBrainsMono"
                    font.pixelSize: 11
                    color: ColorScheme.color("onSurface")
                }
            }
        }
    }
}
