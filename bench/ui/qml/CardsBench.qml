import QtQuick
import Qirvo.Ui

// Three message cards over a page of texts, all at one moment of their entrance.
Rectangle {
    id: scene

    property real t: 1

    color: "#f4f6fa"

    TextWall {
        anchors.fill: parent
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        spacing: 8
        Repeater {
            model: ["Copy success", "Update Success", "Mode: the core did not answer in time"]
            delegate: AppMessageCard {
                required property string modelData
                messageId: modelData
                text: modelData
                repeatCount: 1
                removing: false
                showProgress: false
                progress: undefined
                t: scene.t
            }
        }
    }
}
