import QtQuick
import Qirvo.Ui

// A page under the dialogs.
Rectangle {
    property Route route
    color: "#808080"
}
