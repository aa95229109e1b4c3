import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Account

// "Scan to Visit": the address shown as a 200 px QR code with the hint below;
// the model's actions are "Refresh QR Code" (when it can refresh) and Close.
AppDialog {
    id: dialog

    readonly property ScanToVisitDialogState state: dialogModel as ScanToVisitDialogState

    objectName: "scanToVisitDialog"

    Column {
        width: parent.width
        spacing: 12

        QrCodeBox {
            anchors.horizontalCenter: parent.horizontalCenter
            codeSize: dialog.state?.codeSize ?? 200
            text: dialog.state?.url ?? ""
        }
        Label {
            objectName: "scanToVisitHint"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: dialog.state?.hint ?? ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }
}
