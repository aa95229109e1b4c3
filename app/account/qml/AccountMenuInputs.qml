import QtQml
import Qirvo.Account

// What the account page hands its settings menu: the flags the menu's rows
// depend on and the page's actions. Both layouts build one over their model;
// the menu reads it and calls its functions, nothing else.
QtObject {
    id: inputs

    required property AccountPageModel account

    readonly property bool loggedIn: account.loggedIn
    // TV only: the menu's Logout entry shows it.
    readonly property bool loggingOut: account.loggingOut
    // The announced update.
    readonly property bool hasUpdate: account.hasUpdate
    readonly property bool forceUpdate: account.forceUpdate
    readonly property string latestVersion: account.latestVersion
    readonly property bool showBuyPlan: account.buyPlanSwitch
    readonly property bool showUserPageLinks: account.userPageLinksSwitch
    // The QR-scan entry: outside TV, signed in, and the scanner available.
    readonly property bool showQrLogin: account.showQrLogin
    // The privacy action is openUrl with this address.
    readonly property string privacyUrl: account.privacyUrl

    function openUpdatePrompt() { account.openUpdatePrompt(); }
    function openUserCenter(path) { account.openUserCenter(path); }
    function openUrl(url) { account.openUrl(url); }
    // Does nothing on TV.
    function deleteAccount() { account.deleteAccount(); }
    function confirmLogout() { account.logout(); }
    // What the "Other" page (OtherSettingsPage.qml) is opened with.
    function otherPageProperties() {
        return {
            loggedIn: inputs.loggedIn,
            privacyAction: () => inputs.openUrl(inputs.privacyUrl),
            deleteAccountAction: () => inputs.deleteAccount()
        };
    }
}
