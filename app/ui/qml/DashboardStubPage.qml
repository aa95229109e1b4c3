import QtQuick
import Qirvo.Ui

// The dashboard until its own page exists: the host's status, without an app bar.
CommonScaffold {
    id: page

    property Route route
    property var statusInfo: ({})

    objectName: "dashboardStubPage"
    showAppBar: false

    StatusPage {
        anchors.fill: parent
        report: page.statusInfo.report || ""
        channels: page.statusInfo.channels || []
        plugins: page.statusInfo.plugins || []
    }
}
