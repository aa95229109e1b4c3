import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Shell
import Qirvo.L10n

// Why start-up stopped: the title, the error itself (selectable), the advice
// for it, and for a failed DNS recovery the retry and skip buttons.
Rectangle {
    id: panel

    required property StartupGateModel model

    objectName: "startupErrorPanel"
    height: Math.min(260, body.implicitHeight + 32)
    radius: 8
    color: Qt.alpha(ColorScheme.color("errorContainer"), 0.72)
    border.color: Qt.alpha(ColorScheme.color("error"), 0.28)

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 16
        contentWidth: width
        contentHeight: body.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: body
            width: flick.width
            spacing: 12
            Label {
                id: icon
                text: "error"
                font.family: Icons.family
                font.pixelSize: 20
                color: ColorScheme.color("error")
            }
            Column {
                width: body.width - icon.width - 12
                Label {
                    objectName: "startupErrorTitle"
                    width: parent.width
                    text: Messages.startupLoadFailed
                    textFormat: Text.PlainText
                    font.weight: 600
                }
                Item { width: 1; height: 8 }
                TextEdit {
                    objectName: "startupErrorMessage"
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: panel.model.errorMessage.trim()
                    font.pixelSize: 12
                    color: ColorScheme.color("onErrorContainer")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Item { width: 1; height: 12; visible: hint.visible }
                Label {
                    id: hint
                    objectName: "startupErrorHint"
                    width: parent.width
                    visible: text !== ""
                    wrapMode: Text.Wrap
                    text: panel.model.errorHint
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    lineHeight: 1.4
                }
                Item { width: 1; height: 16; visible: actions.visible }
                Flow {
                    id: actions
                    width: parent.width
                    spacing: 8
                    visible: panel.model.dnsActions
                    Button {
                        objectName: "startupRetryDns"
                        enabled: !panel.model.busy
                        text: "重试 DNS 恢复"
                        icon.width: 18
                        icon.height: 18
                        Accessible.name: text
                        onClicked: panel.model.retryStep()
                        BusyIndicator {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 8
                            width: 16
                            height: 16
                            running: panel.model.busy
                            visible: running
                        }
                    }
                    Button {
                        objectName: "startupSkipDns"
                        flat: true
                        enabled: !panel.model.busy
                        text: "跳过（带病继续启动）"
                        Accessible.name: text
                        onClicked: panel.model.skipStep()
                    }
                }
            }
        }
    }
}
