import QtQuick
import Qirvo.L10n
import Qirvo.Screens

// Other VPN or proxy software seems to conflict; the user may ignore it.
DashboardNotice {
    objectName: "network-conflict-banner"
    visible: conflict.shown
    message: conflict.message
    icon: "warning_amber"
    buttonIcon: "visibility_off"
    buttonLabel: Messages.networkConflictIgnore
    onPressed: conflict.ignore()

    NetworkConflictBannerModel {
        id: conflict
    }
}
