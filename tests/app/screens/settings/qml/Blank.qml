import QtQuick
import Qirvo.Ui

// The page under the settings pages.
Rectangle {
    property Route route

    color: ColorScheme.color("surface")
}
