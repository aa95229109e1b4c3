import QtQuick
import Qirvo.Ui
import Qirvo.Plugins

// The installed tab: the shell's body shows loading, the error with a retry
// and the empty note; its list slot holds the sectioned list.
Item {
    id: view

    InstalledPluginsListModel {
        id: installed
        navigator: view.Nav.navigator
    }

    InstalledPluginsBody {
        anchors.fill: parent
        list: Component {
            InstalledPluginsList {
                // The body hands its model in; the list reads its own.
                property InstalledPluginsBodyModel bodyModel
                list: installed
            }
        }
    }
}
