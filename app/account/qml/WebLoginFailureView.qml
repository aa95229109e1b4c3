import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Account

// Covers the web view when its page failed to load or the view did not start.
Rectangle {
    id: view

    property WebLoginPageState state: null
    readonly property bool tvFocus: state !== null && state.isTV && state.focusArea === 1

    objectName: "webLoginFailureView"
    color: Qt.alpha(ColorScheme.color("surface"), 0.94)

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, view.width - 32)
        spacing: 12

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "\u26A0"
            font.pixelSize: 42
            color: ColorScheme.color("error")
        }
        Label {
            objectName: "webLoginFailureTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Messages.webLoginLoadFailedTitle
            font.pixelSize: 18
            font.bold: true
        }
        Label {
            objectName: "webLoginFailureText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: view.state ? view.state.errorText : ""
        }
        Flow {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            spacing: 12

            Button {
                objectName: "webLoginFailureRefresh"
                visible: view.state !== null && view.state.canRefresh
                text: Messages.webLoginRefresh
                focusPolicy: view.state !== null && view.state.isTV ? Qt.NoFocus : Qt.StrongFocus
                background: Rectangle {
                    radius: height / 2
                    color: "transparent"
                    border.width: view.tvFocus && view.state.errorActionIndex === 0 ? 3 : 1
                    border.color: ColorScheme.color("primary")
                }
                onClicked: view.state.refreshPressed()
            }
            Button {
                objectName: "webLoginFailureSystemBrowser"
                highlighted: true
                text: Messages.webLoginOpenInSystemBrowser
                focusPolicy: view.state !== null && view.state.isTV ? Qt.NoFocus : Qt.StrongFocus
                onClicked: view.state.systemBrowserPressed()
            }
        }
    }
}
