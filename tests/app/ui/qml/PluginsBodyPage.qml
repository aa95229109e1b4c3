import QtQuick
import Qirvo.Ui

// A page holding only the installed plugins body, with a list slot that
// shows the number of plugins it was given.
Item {
    property Route route

    InstalledPluginsBody {
        anchors.fill: parent
        list: Component {
            Item {
                property InstalledPluginsBodyModel bodyModel
                objectName: "testPluginList"
            }
        }
    }
}
