import QtQuick
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Account

// The settings menu's slot until that menu exists: from the page's inputs,
// the rows that lead back into the page (and on TV the Logout entry), then
// the interim menu list.
Column {
    id: stub

    required property AccountMenuInputs inputs
    property bool tv: false

    objectName: "accountMenuStub"
    spacing: 16

    function openOther() {
        const navigator = stub.Nav.navigator;
        if (!navigator)
            return;
        navigator.pushPage("qrc:/Qirvo/Account/qml/OtherSettingsPage.qml", stub.inputs.otherPageProperties());
    }

    MeMenuList {
        objectName: "accountMenu"
        width: stub.width
        tv: stub.tv
        rows: [
            { key: "newVersion", title: Messages.newVersionAvailable,
              shown: stub.inputs.hasUpdate && !stub.inputs.forceUpdate,
              run: () => stub.inputs.openUpdatePrompt() },
            { key: "buyPlan", title: Messages.buyPlan,
              shown: stub.inputs.showBuyPlan && stub.inputs.showUserPageLinks,
              run: () => stub.inputs.openUserCenter("/user/shop") },
            { key: "tickets", title: Messages.tickets, shown: stub.inputs.showUserPageLinks,
              run: () => stub.inputs.openUserCenter("/user/ticket/create") },
            { key: "other", title: Messages.other, shown: true, run: () => stub.openOther() },
            { key: "logout", title: Messages.logout, shown: stub.tv && stub.inputs.loggedIn, danger: true,
              busy: stub.inputs.loggingOut, run: () => stub.inputs.confirmLogout() }
        ]
    }

    Item {
        width: stub.width
        implicitHeight: interim.contentHeight
        height: implicitHeight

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
}
