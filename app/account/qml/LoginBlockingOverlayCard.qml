import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n

// The card of the blocking layer over the login pages: "Logging in..." with a
// spinner while a login runs, or the login tip while the system browser is
// awaited. When the page can close the wait (closable), the tip's Close and
// Escape, Back and Cancel (repeats too) ask it with closeRequested; otherwise
// the button is disabled and no key closes it.
Pane {
    id: card

    // A LoginBlockingOverlayMode name: "processing" or "waitingExternalBrowser".
    property string mode: ""
    // The page gives a close action (its handler of closeRequested).
    property bool closable: false
    property bool tv: false

    readonly property bool waiting: mode === "waitingExternalBrowser"
    readonly property bool canClose: waiting && closable

    signal closeRequested()

    function close() {
        if (canClose)
            closeRequested();
    }

    objectName: "loginBlockingOverlayCard"
    // The layer's Loader passes its focus on to the card.
    focus: true
    // At most 360, and 16 px clear of a narrower window's sides.
    width: Math.min(360, Window.width > 0 ? Window.width - 32 : 360)
    padding: 24
    background: Rectangle {
        radius: 12
        color: ColorScheme.color("surfaceContainerLow")
        border.color: ColorScheme.cardBorder
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back || event.key === Qt.Key_Cancel) {
            if (card.canClose) {
                card.close();
                event.accepted = true;
            }
        }
    }

    Column {
        width: card.availableWidth
        spacing: 16

        Row {
            id: processingRow
            visible: card.mode === "processing"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            BusyIndicator {
                objectName: "loginProgress"
                running: processingRow.visible
                width: 32
                height: 32
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                objectName: "loggingInText"
                text: Messages.loggingIn
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Column {
            id: tip
            visible: card.waiting
            width: parent.width
            spacing: 16

            Label {
                objectName: "loginTipIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "open_in_new"  // the icon of "Open in system browser", by its ligature
                font.family: Icons.family
                font.pixelSize: 36
                color: ColorScheme.color("primary")
            }
            Label {
                objectName: "loginTipTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: Messages.loginTip
                textFormat: Text.PlainText
                font.pixelSize: 20
            }
            Label {
                objectName: "loginTipContent"
                width: parent.width
                text: Messages.loginTipContent
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            DialogActionButton {
                id: closeButton
                objectName: "loginTipClose"
                anchors.horizontalCenter: parent.horizontalCenter
                label: Messages.close
                kind: DialogButtonKind.Filled
                enabled: card.canClose
                Accessible.name: Messages.close
                onClicked: card.close()
                Component.onCompleted: if (card.tv && card.waiting) forceActiveFocus()
            }
        }
    }
}
