import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.Shell
import Qirvo.L10n

// The only page of the crash-recovery start: the previous run's crash report
// as selectable text, copied as plain text, and the way on to the normal start.
Rectangle {
    id: page

    required property CrashReportPageModel model

    objectName: "crashReportPage"
    color: ColorScheme.color("surface")

    Connections {
        target: page.model
        function onCopied(confirmation) {
            toast.text = confirmation;
            toast.open();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title bar in the error-container colours.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 48
            color: ColorScheme.color("errorContainer")
            Label {
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                text: Messages.crashReportTitle
                textFormat: Text.PlainText
                font.pixelSize: 18
                color: ColorScheme.color("onErrorContainer")
            }
            ToolButton {
                objectName: "crashCopyIcon"
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                text: "content_copy"
                font.family: Icons.family
                Accessible.name: Messages.copyLog
                ToolTip.visible: hovered
                ToolTip.text: Messages.copyLog
                onClicked: page.model.copy()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: band.implicitHeight + 32
            color: Qt.alpha(ColorScheme.color("errorContainer"), 0.3)
            RowLayout {
                id: band
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 12
                Label {
                    Layout.alignment: Qt.AlignTop
                    text: "error"
                    font.family: Icons.family
                    font.pixelSize: 24
                    color: ColorScheme.color("error")
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Label {
                        Layout.fillWidth: true
                        text: Messages.crashDetected
                        textFormat: Text.PlainText
                        font.weight: 700
                        color: ColorScheme.color("error")
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        opacity: 0.8
                        text: Messages.crashReportHint
                        textFormat: Text.PlainText
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            radius: 8
            color: "transparent"
            border.color: Qt.alpha(ColorScheme.color("outline"), 0.3)
            ScrollView {
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                TextArea {
                    objectName: "crashReportText"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: page.model.reportText
                    font.family: "JetBrainsMono"
                    font.pixelSize: 12
                    background: null
                    Accessible.name: Messages.crashReportTitle
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            spacing: 12
            Button {
                objectName: "crashCopyButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: Messages.copyLog
                Accessible.name: text
                onClicked: page.model.copy()
            }
            Button {
                objectName: "crashContinueButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                highlighted: true
                text: Messages.acknowledgeAndContinue
                Accessible.name: text
                onClicked: page.model.acknowledgeAndContinue()
            }
        }
    }

    ToolTip {
        id: toast
        objectName: "crashCopiedMessage"
        x: (page.width - width) / 2
        y: page.height - height - 80
        timeout: 2000
    }
}
