import QtQuick
import Qirvo.Ui

// A page with a list of 2,000 rows, which the benchmark scrolls.
Rectangle {
    property Route route
    color: "#f4f6fa"
    ListView {
        objectName: "benchList"
        anchors.fill: parent
        model: 2000
        reuseItems: true
        delegate: Rectangle {
            required property int index
            width: ListView.view.width
            height: 36
            color: index % 2 ? "#ffffff" : "#e8ecf4"
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                text: "connection " + index + "  203.0.113." + (index % 250) + ":443  TLS  1.2 MB"
                font.pixelSize: 13
            }
        }
    }
}
