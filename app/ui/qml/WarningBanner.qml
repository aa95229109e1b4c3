import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The start-up health check's problems at the top of the window, until closed.
Rectangle {
    id: banner

    property var lines: []
    signal closed()

    objectName: "warningBanner"
    implicitHeight: Math.max(row.implicitHeight, 32) + 20
    radius: 14
    color: ColorScheme.color("surfaceContainerHigh")
    border.width: 1
    border.color: ColorScheme.cardBorder

    Row {
        id: row
        x: 16
        y: 10
        width: banner.width - 20
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            font.family: Icons.family
            font.pixelSize: 18
            text: "warning"
            color: ColorScheme.color("error")
        }
        Text {
            objectName: "warningBannerText"
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 18 - 32 - 16
            text: banner.lines.join("\n")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ColorScheme.color("onSurface")
        }
        ToolButton {
            objectName: "warningBannerClose"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 32
            implicitHeight: 32
            padding: 0
            font.family: Icons.family
            font.pixelSize: 18
            text: Icons.glyph(0xE16A)
            onClicked: banner.closed()
        }
    }
}
