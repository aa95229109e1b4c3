import QtQuick
import Qirvo.Ui

Rectangle {
    property Route route
    objectName: "testPage"
    color: "#2060c0"
}
