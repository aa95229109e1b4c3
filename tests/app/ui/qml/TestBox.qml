import QtQuick
import Qirvo.Ui

Rectangle {
    id: box
    property Route route
    property color fill: "white"
    objectName: "testBox"
    implicitWidth: 200
    implicitHeight: 100
    color: fill
    readonly property Navigator nearest: box.Nav.navigator

    MouseArea {
        anchors.fill: parent
        onClicked: box.route.close("closed by its own button")
    }
}
