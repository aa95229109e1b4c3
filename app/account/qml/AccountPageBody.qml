import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Account
import Qirvo.Screens

// The account page's body in the desktop and mobile layouts: one scrolling
// list of the user card, the traffic card (with a profile), the settings
// menu's slot and the Logout button (signed in). Pulled down past 64 px at the
// top and released, it refreshes the profile; the indicator sits 40 px down.
Flickable {
    id: scroller

    required property AccountPageModel model
    required property AccountMenuInputs menuInputs

    objectName: "accountScroll"
    contentWidth: width
    contentHeight: column.implicitHeight + 20
    boundsBehavior: Flickable.DragOverBounds
    clip: true

    readonly property real pull: Math.max(0, -contentY)
    onDragEnded: if (pull > 64) scroller.model.refresh()

    BusyIndicator {
        objectName: "accountPullIndicator"
        running: scroller.model.refreshing || scroller.pull > 0
        visible: running
        width: 28; height: 28
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40 - scroller.pull
    }

    ColumnLayout {
        id: column
        width: scroller.width
        spacing: 0

        Item { Layout.preferredHeight: 7 }

        AccountUserCard {
            Layout.fillWidth: true
            Layout.margins: 16
            model: scroller.model
            onTapped: scroller.model.openUserCenter("/user")
        }

        AccountTrafficCard {
            visible: scroller.model.hasUserInfo
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            model: scroller.model
        }

        Item { Layout.preferredHeight: 16 }

        // The settings menu.
        SettingsHomeList {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            inputs: scroller.menuInputs
        }

        Item { Layout.preferredHeight: 16 }

        Button {
            id: logoutButton
            objectName: "accountLogoutButton"
            visible: scroller.model.loggedIn
            enabled: !scroller.model.loggingOut
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.preferredHeight: 46
            Accessible.name: Messages.logout
            text: scroller.model.loggingOut ? "" : Messages.logout
            onClicked: scroller.model.logout()
            background: Rectangle {
                radius: 23
                color: ColorScheme.color("errorContainer")
            }
            contentItem: Item {
                Text {
                    anchors.centerIn: parent
                    visible: !scroller.model.loggingOut
                    text: logoutButton.text
                    textFormat: Text.PlainText
                    color: ColorScheme.color("onErrorContainer")
                    font.weight: Font.Medium
                }
                BusyIndicator {
                    objectName: "accountLogoutSpinner"
                    anchors.centerIn: parent
                    visible: scroller.model.loggingOut
                    running: visible
                    width: 20; height: 20
                }
            }
        }

        Item { Layout.preferredHeight: 32 }
    }
}
