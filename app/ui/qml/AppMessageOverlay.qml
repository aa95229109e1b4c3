import QtQuick
import Qirvo.Ui

// Above every route: the warning banner at the top centre and the message
// cards at the bottom centre, 8 apart, each at most 520 wide.
Item {
    id: overlay

    required property AppMessageOverlayModel model
    property real bottomInset: 0

    objectName: "appMessageOverlay"

    WarningBanner {
        objectName: "warningBanner"
        visible: overlay.model.bannerShown
        lines: overlay.model.bannerLines
        width: Math.min(overlay.width - 24, 520)
        anchors.horizontalCenter: parent.horizontalCenter
        y: 68
        onClosed: overlay.model.dismissBanner()
    }

    Column {
        id: cards
        objectName: "messageColumn"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12 + overlay.bottomInset
        spacing: 8

        Repeater {
            model: overlay.model
            delegate: AppMessageCard {
                maxWidth: Math.min(overlay.width - 24, 520)
                anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
                onCloseRequested: id => overlay.model.dismiss(id)
                onSwiped: id => overlay.model.removeNow(id)
            }
        }
    }
}
