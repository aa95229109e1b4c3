import QtQuick
import Qirvo.Ui

// A page with one sharp edge: red left of x 100, blue right of it.
Rectangle {
    property Route route
    color: "#0000ff"
    Rectangle {
        width: 100
        height: parent.height
        color: "#ff0000"
    }
}
