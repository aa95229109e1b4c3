import QtQuick
import QtQuick.Controls

// The one loading view of the plugin lists: the standard circular indicator,
// centred.
Item {
    objectName: "installedPluginsLoading"

    BusyIndicator {
        anchors.centerIn: parent
        running: parent.visible
    }
}
