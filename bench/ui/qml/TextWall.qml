import QtQuick
import Qirvo.Ui

// A page of 2,000 short texts.
Rectangle {
    property Route route
    color: "#f4f6fa"
    Grid {
        columns: 40
        spacing: 2
        Repeater {
            model: 2000
            Text {
                required property int index
                text: "item " + index
                font.pixelSize: 9
            }
        }
    }
}
