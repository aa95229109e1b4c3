import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n

// The phone's side of QR login: scanning needs a camera module, which no
// desktop build carries, so the page only says so (and nothing offers it).
CommonScaffold {
    property Route route

    objectName: "qrScanPage"
    title: Messages.qrLogin

    Label {
        objectName: "qrScanUnsupported"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: ColorScheme.color("onSurfaceVariant")
        text: Messages.qrLoginUnsupportedDevice
    }
}
