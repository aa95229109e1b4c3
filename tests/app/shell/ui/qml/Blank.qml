import QtQuick
import Qirvo.Ui

// The page under the dialogs.
Rectangle {
    property Route route

    color: "white"
}
