import QtQuick
import Qirvo.L10n
import Qirvo.Screens

// Neither the system proxy nor TUN is on: only the core's local port carries traffic.
DashboardNotice {
    objectName: "local-port-only-notice"
    visible: notice.shown
    message: notice.message
    icon: "info_outline"
    buttonIcon: "settings_ethernet"
    buttonLabel: Messages.localPortOnlyEnableSystemProxy
    onPressed: notice.enableSystemProxy()

    LocalPortOnlyNoticeModel {
        id: notice
    }
}
