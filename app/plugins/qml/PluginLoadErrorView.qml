import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A failed load: the error icon and heading in the error colour, the error's
// text, and a retry button.
Column {
    id: failure

    property string heading
    property string errorText
    property string retryLabel
    signal retry()

    spacing: 8

    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        font.family: Icons.family
        font.pixelSize: 48
        text: Icons.glyph(0xE238)
        color: ColorScheme.color("error")
    }
    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        text: failure.heading
        textFormat: Text.PlainText
        color: ColorScheme.color("error")
    }
    Label {
        objectName: "loadErrorText"
        anchors.horizontalCenter: parent.horizontalCenter
        horizontalAlignment: Text.AlignHCenter
        text: failure.errorText
        textFormat: Text.PlainText
        color: ColorScheme.color("onSurfaceVariant")
    }
    Button {
        objectName: "retryButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: failure.retryLabel
        onClicked: failure.retry()
    }
}
