import QtQuick
import QtQuick.Controls
import Qirvo.L10n
import Qirvo.Ui
import Qirvo.Proxies

// The servers page: the grouped list of the current mode with Update, the
// More menu while the core reports providers, search by proxy name and the
// latency test of every proxy while there are groups. The TV layout shows the
// two-pane view instead.
CommonScaffold {
    id: page

    property Route route
    readonly property alias model: pageModel

    objectName: "proxiesPage"
    title: pageModel.tv ? "" : Messages.proxies
    showAppBar: !pageModel.tv
    searchable: !pageModel.tv
    onSearch: text => pageModel.setQuery(text)

    ProxiesPageModel {
        id: pageModel
    }

    actions: [
        ToolButton {
            objectName: "proxiesUpdate"
            enabled: !pageModel.isUpdating
            font.family: Icons.family
            font.pixelSize: 22
            text: pageModel.isUpdating ? "" : Icons.glyph(0xE514)
            ToolTip.visible: hovered
            ToolTip.text: Messages.update
            onClicked: pageModel.refreshSubscription()
            BusyIndicator {
                objectName: "proxiesUpdating"
                anchors.centerIn: parent
                visible: pageModel.isUpdating
                running: visible
                width: 20
                height: 20
                padding: 0
            }
        },
        PopupBoxView {
            id: more
            objectName: "proxiesMore"
            visible: pageModel.hasProviders
            width: pageModel.hasProviders ? 40 : 0
            height: 40
            popup: "qrc:/Qirvo/Proxies/ProxiesMoreMenu.qml"
            ToolButton {
                objectName: "proxiesMoreButton"
                Accessible.name: objectName
                anchors.fill: parent
                font.family: Icons.family
                font.pixelSize: 22
                text: "more_vert"
                // The menu opens 20 px below its anchor.
                onClicked: more.open(Qt.point(0, 20))
            }
        }
    ]

    floatingButton: pageModel.hasGroups && !pageModel.tv ? testAllButton : null

    Component {
        id: testAllButton
        RoundButton {
            objectName: "proxiesTestAll"
            width: 56
            height: 56
            font.family: Icons.family
            font.pixelSize: 24
            // The icon font's ligature for the latency test.
            text: "network_check"
            onClicked: pageModel.testAllDelays()
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: pageModel.tv ? tvBody : listBody
    }
    Component {
        id: listBody
        ProxiesListView {
            mobile: pageModel.mobile
        }
    }
    Component {
        id: tvBody
        TvProxiesView {}
    }
}
