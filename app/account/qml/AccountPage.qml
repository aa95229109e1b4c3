import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Account

// The `me` destination: who is signed in (user card, traffic card), the menu
// rows that lead back into this page followed by the interim menu, and the
// Logout button. One scrolling list; pulled down past 64 px at the top and
// released, it refreshes the profile.
CommonScaffold {
    id: page

    property Route route

    objectName: "accountPage"

    AccountPageModel {
        id: account
    }

    Flickable {
        id: scroller
        objectName: "accountScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 20
        boundsBehavior: Flickable.DragOverBounds
        clip: true

        readonly property real pull: Math.max(0, -contentY)
        onDragEnded: if (pull > 64) account.refresh()

        BusyIndicator {
            objectName: "accountPullIndicator"
            running: account.refreshing || scroller.pull > 0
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
                model: account
                onTapped: account.openUserCenter("/user")
            }

            AccountTrafficCard {
                visible: account.hasUserInfo
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                model: account
            }

            Item { Layout.preferredHeight: 16 }

            // The settings home menu's slot: until it exists, the rows that lead
            // back into this page, then the interim menu.
            MeMenuList {
                objectName: "accountMenu"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                rows: [
                    { key: "newVersion", title: Messages.newVersionAvailable, shown: account.showNewVersion,
                      run: () => account.openUpdatePrompt() },
                    { key: "buyPlan", title: Messages.buyPlan, shown: account.showBuyPlan,
                      run: () => account.openUserCenter("/user/shop") },
                    { key: "tickets", title: Messages.tickets, shown: account.showTickets,
                      run: () => account.openUserCenter("/user/ticket/create") },
                    { key: "privacy", title: Messages.privacyPolicy, shown: true, run: () => account.openPrivacy() },
                    { key: "deleteAccount", title: Messages.deleteAccount, shown: account.loggedIn, danger: true,
                      run: () => account.deleteAccount() }
                ]
            }

            Item {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 16
                implicitHeight: interim.contentHeight

                MeMenuModel {
                    id: interimMenu
                }
                ListView {
                    id: interim
                    objectName: "meMenuList"
                    anchors.fill: parent
                    interactive: false
                    model: interimMenu
                    delegate: ListItemDelegates {
                        rows: interimMenu
                    }
                }
            }

            Item { Layout.preferredHeight: 16 }

            Button {
                id: logoutButton
                objectName: "accountLogoutButton"
                visible: account.loggedIn
                enabled: !account.loggingOut
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.preferredHeight: 46
                Accessible.name: Messages.logout
                text: account.loggingOut ? "" : Messages.logout
                onClicked: account.logout()
                background: Rectangle {
                    radius: 23
                    color: ColorScheme.color("errorContainer")
                }
                contentItem: Item {
                    Text {
                        anchors.centerIn: parent
                        visible: !account.loggingOut
                        text: logoutButton.text
                        textFormat: Text.PlainText
                        color: ColorScheme.color("onErrorContainer")
                        font.weight: Font.Medium
                    }
                    BusyIndicator {
                        objectName: "accountLogoutSpinner"
                        anchors.centerIn: parent
                        visible: account.loggingOut
                        running: visible
                        width: 20; height: 20
                    }
                }
            }

            Item { Layout.preferredHeight: 32 }
        }
    }
}
