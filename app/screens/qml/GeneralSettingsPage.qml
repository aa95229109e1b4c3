import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// The seven General rows; the page's reset sits in its frame's bar.
Item {
    id: page

    property Route route

    objectName: "generalSettingsPage"

    GeneralSettingsModel {
        id: rows
    }
    SettingsRowList {
        anchors.fill: parent
        rows: rows
    }
}
