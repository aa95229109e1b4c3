import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Shell
import Qirvo.L10n

// The start-up step screen: logo and title, the progress bar, the shown
// step's text, a late permission notice with its card, and the error panel.
Rectangle {
    id: screen

    required property StartupGateModel model

    objectName: "startupScreen"
    color: ColorScheme.color("surface")

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 48
            width: flick.width - 96
            anchors.verticalCenter: parent.verticalCenter

            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "shield"
                font.family: Icons.family
                font.pixelSize: 80
                color: ColorScheme.color("primary")
            }
            Item { width: 1; height: 24 }
            Label {
                objectName: "startupTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                textFormat: Text.StyledText
                text: "<span style=\"font-weight:900; letter-spacing:-2px\">Qirvo</span><span style=\"font-weight:300\"> VPN</span>"
                font.pixelSize: 48
                lineHeight: 1.0
                color: ColorScheme.color("primary")
                Accessible.name: "Qirvo VPN"
            }
            Item { width: 1; height: 64 }
            Rectangle {
                objectName: "startupProgressTrack"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 200
                height: 4
                radius: 4
                color: ColorScheme.color("surfaceContainer")
                Rectangle {
                    id: bar
                    objectName: "startupProgressBar"
                    property real fraction: 0
                    width: parent.width * fraction
                    height: parent.height
                    radius: 4
                    color: ColorScheme.color("primary")
                    Behavior on fraction {
                        NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1, 1] }
                    }
                    // From 0 when first shown, then from wherever it is.
                    Component.onCompleted: fraction = Qt.binding(() => screen.model.progress)
                }
            }
            Item { width: 1; height: 24 }
            Label {
                objectName: "startupStepText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: screen.model.stepText
                textFormat: Text.PlainText
                color: ColorScheme.color("onSurfaceVariant")
                // Each new step fades in.
                onTextChanged: stepFade.restart()
                NumberAnimation on opacity { id: stepFade; from: 0; to: 1; duration: 200; running: false }
            }
            Item { width: 1; height: 8; visible: notice.visible }
            Label {
                id: notice
                objectName: "startupNotice"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: opacity > 0
                opacity: screen.model.noticeText !== "" ? 1 : 0
                text: screen.model.noticeText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
            Item { width: 1; height: 16; visible: card.visible }
            Rectangle {
                id: card
                objectName: "startupPermissionCard"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(360, parent.width)
                height: cardRow.implicitHeight + 28
                radius: 12
                visible: opacity > 0
                opacity: screen.model.permissionCard ? 1 : 0
                color: ColorScheme.color("surfaceContainer")
                border.color: Qt.alpha(ColorScheme.color("outline"), 0.2)
                Behavior on opacity { NumberAnimation { duration: 300 } }
                Row {
                    id: cardRow
                    x: 20
                    y: 14
                    width: parent.width - 40
                    spacing: 12
                    Label {
                        id: cardIcon
                        text: "admin_panel_settings"
                        font.family: Icons.family
                        font.pixelSize: 20
                        color: ColorScheme.color("primary")
                    }
                    Label {
                        objectName: "startupPermissionText"
                        width: cardRow.width - cardIcon.width - 12
                        wrapMode: Text.Wrap
                        text: Messages.startupPermissionDesc
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        lineHeight: 1.4
                    }
                }
            }
            Item { width: 1; height: 16; visible: errorPanel.visible }
            StartupErrorPanel {
                id: errorPanel
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(560, parent.width)
                model: screen.model
                visible: opacity > 0
                opacity: screen.model.errorPanel ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 300 } }
            }
        }
    }
}
