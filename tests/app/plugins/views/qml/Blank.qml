import QtQuick
import Qirvo.Ui

// A page behind a sheet.
Rectangle {
    property Route route

    color: "white"
}
