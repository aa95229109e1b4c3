import QtQuick
import Qirvo.Ui
import Qirvo.Account

// The `me` destination: who is signed in (user card, traffic card), the
// settings menu's slot with the page's inputs, and the Logout button. One
// scrolling list; pulled down past 64 px at the top and released, it
// refreshes the profile. In the TV layout it shows the TV page instead.
CommonScaffold {
    id: page

    property Route route
    // The layout's body, made once the model follows the app (its layout is
    // known then); it takes the model and the menu's inputs at creation.
    readonly property url bodyUrl: !account.attached ? ""
        : account.tv ? "qrc:/Qirvo/Account/qml/TvAccountPage.qml" : "qrc:/Qirvo/Account/qml/AccountPageBody.qml"
    onBodyUrlChanged: body.setSource(bodyUrl, { model: account, menuInputs: menuInputs })

    objectName: "accountPage"

    AccountPageModel {
        id: account
    }
    // What the settings menu in the slot is handed (both layouts).
    AccountMenuInputs {
        id: menuInputs
        account: account
    }

    Loader {
        id: body
        objectName: "accountPageBody"
        anchors.fill: parent
        focus: true
    }
}
