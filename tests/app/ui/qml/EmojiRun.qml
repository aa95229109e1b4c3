import QtQuick

Rectangle {
    width: 200
    height: 120
    color: "white"
    Text {
        objectName: "emoji"
        anchors.centerIn: parent
        font.family: "Twemoji"
        font.pixelSize: 64
        text: "\u{1F600}\u{1F680}"
        textFormat: Text.PlainText
    }
}
