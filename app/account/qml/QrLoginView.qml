import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Qirvo.Ui
import Qirvo.Account

// "QR Login": a spinner while the first session is made, then the session's
// code in its white box with the status line below; an expired code lies
// under a blurred dark veil with the hint to refresh it.
AppDialog {
    id: dialog

    readonly property QrLoginViewState state: dialogModel as QrLoginViewState
    // The logical width the pages see (the scaled root's), else the window's.
    readonly property real logicalWidth: dialog.viewWidth !== undefined ? dialog.viewWidth : Window.width
    readonly property real qrCodeSize: state ? state.codeSize(logicalWidth) : 200
    readonly property real qrContentWidth: state ? state.contentWidth(logicalWidth) : 280

    objectName: "qrLoginView"

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(dialog.qrContentWidth, parent.width)

        Item { width: 1; height: 8 }

        Item {
            objectName: "qrLoginCreating"
            visible: dialog.state?.creating ?? true
            width: parent.width
            height: visible ? 48 + 40 + 48 : 0
            BusyIndicator {
                anchors.centerIn: parent
                width: 40
                height: 40
                running: parent.visible
            }
        }

        Item {
            visible: !(dialog.state?.creating ?? true) && (dialog.state?.qrCodeText ?? "") !== ""
            width: parent.width
            height: visible ? box.height : 0

            QrCodeBox {
                id: box
                anchors.horizontalCenter: parent.horizontalCenter
                codeSize: dialog.qrCodeSize
                text: dialog.state?.qrCodeText ?? ""
            }

            Item {
                id: veil
                objectName: "qrLoginExpiredVeil"
                visible: dialog.state?.expired ?? false
                anchors.fill: box
                anchors.margins: 8

                ShaderEffectSource {
                    id: codeShot
                    anchors.fill: parent
                    sourceItem: box
                    sourceRect: Qt.rect(8, 8, box.codeSize, box.codeSize)
                    live: true
                    visible: false
                }
                FastBlur {
                    id: blurred
                    anchors.fill: parent
                    source: codeShot
                    radius: 20  // about a sigma of 10
                    visible: false
                }
                Rectangle {
                    id: clip
                    anchors.fill: parent
                    radius: 4
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: blurred
                    maskSource: clip
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    color: Qt.rgba(0, 0, 0, 0.84)
                }
                Label {
                    objectName: "qrLoginExpiredHint"
                    anchors.fill: parent
                    anchors.margins: 12
                    text: dialog.state?.expiredHint ?? ""
                    textFormat: Text.PlainText
                    color: "white"
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        Item { width: 1; height: 24 }

        Label {
            objectName: "qrLoginStatus"
            width: parent.width
            text: dialog.state?.statusText ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Item { width: 1; height: 8 }
    }
}
