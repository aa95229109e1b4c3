import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A failed load: the icon, the title, the error's text and a retry button.
Item {
    id: view

    property string message
    property string title
    property string retryLabel

    signal retry()

    objectName: "installedPluginsError"

    Column {
        anchors.centerIn: parent
        width: Math.min(view.width - 32, 480)
        spacing: 12

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Icons.glyph(0xe238)
            font.family: Icons.family
            font.pixelSize: 64
            color: ColorScheme.color("error")
        }
        Label {
            objectName: "installedPluginsErrorTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: view.title
            textFormat: Text.PlainText
            font.pixelSize: 18
        }
        Label {
            objectName: "installedPluginsErrorMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.message
            textFormat: Text.PlainText
            color: ColorScheme.color("onSurfaceVariant")
        }
        Button {
            objectName: "installedPluginsRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Icons.glyph(0xe514) + "  " + view.retryLabel
            onClicked: view.retry()
        }
    }
}
