import QtQuick
import Qirvo.Ui
import Qirvo.Account

// One account view on a grey page: a dialog with its model, or the login
// card over the blocking layer.
Rectangle {
    id: host

    property string view: "scanToVisit"   // "scanToVisit", "qrLogin", "qrScan" or "card"
    property var model: null

    color: "#808080"

    Loader {
        anchors.centerIn: parent
        active: host.view !== "card" && host.view !== "qrScan"
        sourceComponent: host.view === "qrLogin" ? qrLogin : scanToVisit
    }
    Component {
        id: scanToVisit
        ScanToVisitDialog { dialogModel: host.model }
    }
    Component {
        id: qrLogin
        QrLoginView { dialogModel: host.model }
    }

    Loader {
        anchors.fill: parent
        active: host.view === "qrScan"
        sourceComponent: Component { QrScanPage {} }
    }

    BlockingOverlayLayer {
        anchors.fill: parent
        mode: host.view === "card" ? "waitingExternalBrowser" : ""
        card: Component {
            LoginBlockingOverlayCard {
                mode: "waitingExternalBrowser"
                closable: true
            }
        }
    }
}
