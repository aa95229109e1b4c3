import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// General, Network and the DNS plugin's settings.
Item {
    id: page

    property Route route

    objectName: "advancedSettingsPage"

    AdvancedSettingsModel {
        id: rows
    }
    SettingsRowList {
        anchors.fill: parent
        rows: rows
    }
}
