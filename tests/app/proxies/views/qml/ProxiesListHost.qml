import QtQuick
import Qirvo.Ui
import Qirvo.Proxies

// The proxies list alone, filling the window.
Item {
    id: host
    readonly property alias list: list

    ProxiesListView {
        id: list
        objectName: "hostedProxiesList"
        anchors.fill: parent
    }
}
