import QtQuick
import Qirvo.Account

// A QR code in its white box: radius 8, an 8 px white margin around the code.
Rectangle {
    id: box

    property string text
    property real codeSize: 200
    readonly property alias modules: code.modules

    objectName: "qrCodeBox"
    width: codeSize + 16
    height: codeSize + 16
    radius: 8
    color: "white"

    QrCodeItem {
        id: code
        objectName: "qrCode"
        x: 8
        y: 8
        width: box.codeSize
        height: box.codeSize
        text: box.text
        Accessible.role: Accessible.Graphic
        Accessible.name: "qr code"
    }
}
