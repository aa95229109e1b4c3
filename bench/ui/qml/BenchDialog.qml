import QtQuick
import Qirvo.Ui

Rectangle {
    property Route route
    implicitWidth: 320
    implicitHeight: 160
    color: "white"
    radius: 12
}
