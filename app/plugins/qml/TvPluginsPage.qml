import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The TV plugins page: the side panel (the tabs, and the tags on the
// marketplace tab) beside the chosen tab's grid. The arrow keys cross
// between the two scopes by the page's rules; everything else goes on to the
// focused item and the default traversal.
FocusScope {
    id: page

    property Route route
    readonly property alias model: tv

    objectName: "tvPluginsPage"
    focus: true

    Keys.onPressed: event => {
        event.accepted = tv.paneKey(left, right, event.key, event.isAutoRepeat);
    }

    TvPluginsPageModel {
        id: tv
    }

    Rectangle {
        anchors.fill: parent
        color: ColorScheme.color("surface")
    }

    FocusScope {
        id: left
        objectName: "tv-plugin-left"
        x: 0
        y: 0
        width: 220
        height: parent.height
        TvFocus.scope: "tv-plugin-left"

        TvPluginsSidePanel {
            x: 12
            y: 16
            width: parent.width - 24
            height: parent.height - 32
            page: tv
        }
    }

    Rectangle {
        objectName: "tvPluginsDivider"
        x: left.width
        width: 1
        height: parent.height
        color: ColorScheme.color("outlineVariant")
    }

    FocusScope {
        id: right
        objectName: "tv-plugin-right"
        x: left.width + 1
        width: parent.width - x
        height: parent.height
        focus: true
        TvFocus.scope: "tv-plugin-right"

        Loader {
            anchors.fill: parent
            focus: true
            sourceComponent: tv.currentTab === 0 ? marketplace : installed
        }
        Component {
            id: marketplace
            TvMarketplaceGrid {
                focus: true
            }
        }
        Component {
            id: installed
            TvInstalledPluginsGrid {
                focus: true
            }
        }
    }
}
