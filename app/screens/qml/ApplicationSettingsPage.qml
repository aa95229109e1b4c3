import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// The settings of the application itself; row 12 comes and goes with the
// remote configuration while the page is open.
Item {
    id: page

    property Route route

    objectName: "applicationSettingsPage"

    ApplicationSettingsModel {
        id: rows
    }
    SettingsRowList {
        anchors.fill: parent
        rows: rows
    }
}
