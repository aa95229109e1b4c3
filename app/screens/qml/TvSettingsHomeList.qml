import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// The TV settings menu: a grid of tiles in 3 columns, 2.8 times as wide as
// high, 10 apart, with 16 under it; it ends with Logout while signed in.
Item {
    id: menu

    property var inputs: null

    objectName: "tvSettingsHomeList"
    implicitHeight: grid.height + 16

    TvSettingsHomeModel {
        id: tiles
        loggedIn: menu.inputs ? menu.inputs.loggedIn : false
        loggingOut: menu.inputs ? menu.inputs.loggingOut === true : false
        hasUpdate: menu.inputs ? menu.inputs.hasUpdate === true : false
        forceUpdate: menu.inputs ? menu.inputs.forceUpdate === true : false
        latestVersion: menu.inputs && menu.inputs.latestVersion !== undefined
                       ? menu.inputs.latestVersion : ""
        showBuyPlan: menu.inputs ? menu.inputs.showBuyPlan : false
        showUserPageLinks: menu.inputs ? menu.inputs.showUserPageLinks : false
        onActionRequested: (action, argument) => {
            if (!menu.inputs)
                return;
            if (action === "update")
                menu.inputs.openUpdatePrompt();
            else if (action === "userCenter")
                menu.inputs.openUserCenter(argument);
            else if (action === "logout")
                menu.inputs.confirmLogout();
            else if (action === "other")
                tiles.openPage("qrc:/Qirvo/Account/qml/OtherSettingsPage.qml", {
                    loggedIn: menu.inputs.loggedIn,
                    privacyAction: () => menu.inputs.openUrl(menu.inputs.privacyUrl),
                    deleteAccountAction: () => menu.inputs.deleteAccount()
                });
        }
    }

    Grid {
        id: grid
        width: menu.width
        columns: 3
        spacing: 10
        readonly property real tileWidth: (width - 2 * spacing) / 3
        Repeater {
            model: tiles.entries
            MeMenuTile {
                required property var modelData
                required property int index
                entry: modelData
                width: grid.tileWidth
                height: grid.tileWidth / 2.8
                onActivatedEntry: tiles.activateAt(index)
            }
        }
    }
}
