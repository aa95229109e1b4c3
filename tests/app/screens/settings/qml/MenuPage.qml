import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// The settings menu as the account page holds it: 16 in from each side of a
// scrolling page, fed an inputs object shaped as the account page's, whose
// actions are recorded.
Rectangle {
    id: page

    property Route route
    property var asked: []

    objectName: "menuPage"
    color: ColorScheme.color("surface")

    QtObject {
        id: inputs
        property bool loggedIn: true
        property bool hasUpdate: true
        property bool forceUpdate: false
        property string latestVersion: "2.0.0"
        property bool loggingOut: false
        property bool showBuyPlan: true
        property bool showUserPageLinks: true
        property bool showQrLogin: false
        property string privacyUrl: "https://privacy.test/"
        function openUpdatePrompt() { page.asked = page.asked.concat(["update"]); }
        function openUserCenter(path) { page.asked = page.asked.concat(["userCenter " + path]); }
        function openUrl(url) { page.asked = page.asked.concat(["url " + url]); }
        function deleteAccount() { page.asked = page.asked.concat(["deleteAccount"]); }
        function confirmLogout() { page.asked = page.asked.concat(["logout"]); }
        function otherPageProperties() {
            return { loggedIn: inputs.loggedIn, privacyAction: () => inputs.openUrl(inputs.privacyUrl),
                     deleteAccountAction: () => inputs.deleteAccount() };
        }
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: menu.height + 32
        clip: true

        SettingsHomeList {
            id: menu
            x: 16
            y: 16
            width: parent.width - 32
            inputs: inputs
        }
    }
}
